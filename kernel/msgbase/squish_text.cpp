/*
 * Maps a StoredMessage to an XMSG, a control string and a text string, and back again. Going to
 * Squish, the leading run of lines that start with 0x01 is joined into the control string with no
 * separators, and every other line is followed by CR. Coming back, the control string is split at
 * each 0x01 into kludge lines, SplitCrLinesFrom adds the body lines, and the line strings already
 * held by the output are reused. CtrlKludge reads one named kludge straight from a control string.
 */
#include "kernel/msgbase/squish_text.h"

#include <vector>

#include "kernel/msgbase/fts_jam_text.h"

namespace tv::kernel {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The bytes before the first NUL.
std::string_view UntilNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

}  // namespace

void StoredToSquish(const StoredMessage& m, uint32_t now, squish::Xmsg* x, std::string* ctrl,
                    std::string* text) {
  // Replaces only the low 16 FTS bits, keeping Squish bits such as kAttrScanned or kAttrUmsgid
  // that the XMSG already carries.
  x->attr = (x->attr & ~squish::kAttrFtsMask) | (m.attributes & squish::kAttrFtsMask);
  x->from = m.from_name;
  x->to = m.to_name;
  x->subject = m.subject;
  x->orig = m.from;
  x->dest = m.to;
  uint32_t written = 0;
  // A date_text that does not parse leaves the written stamp at the arrival time.
  x->written = DateTextToSeconds(m.date_text, &written) ? squish::SecondsToDos(written)
                                                        : squish::SecondsToDos(now);
  x->arrived = squish::SecondsToDos(now);
  x->ftsc_date = m.date_text.substr(0, squish::kFtscDateSize - 1);

  size_t head = 0;
  bool intl = false;
  // head counts the leading kludge lines; the first empty line or line without 0x01 ends the run,
  // and later 0x01 lines stay in the text.
  while (head < m.lines.size() && !m.lines[head].empty() && m.lines[head][0] == '\x01') {
    if (StartsWith(m.lines[head], "\x01INTL ")) intl = true;
    ++head;
  }
  ctrl->clear();
  // For a netmail from 1:234/5 to 2:5020/100.3 this adds "\x01INTL 2:5020/100 1:234/5\x01TOPT 3",
  // placed before the message's own kludges.
  if (m.netmail && !intl && m.from.zone != 0 && m.to.zone != 0) {
    *ctrl += "\x01INTL " + std::to_string(m.to.zone) + ":" + std::to_string(m.to.net) + "/" +
             std::to_string(m.to.node) + " " + std::to_string(m.from.zone) + ":" +
             std::to_string(m.from.net) + "/" + std::to_string(m.from.node);
    if (m.from.point != 0)
      *ctrl +=
          "\x01"
          "FMPT " +
          std::to_string(m.from.point);
    if (m.to.point != 0) *ctrl += "\x01TOPT " + std::to_string(m.to.point);
  }
  // UntilNul cuts each line at an embedded NUL, so neither string carries one.
  for (size_t i = 0; i < head; ++i) *ctrl += UntilNul(m.lines[i]);

  text->clear();
  for (size_t i = head; i < m.lines.size(); ++i) {
    *text += UntilNul(m.lines[i]);
    text->push_back('\r');
  }
}

void SquishToStored(const squish::Xmsg& x, std::string_view ctrl, std::string_view text,
                    StoredMessage* out) {
  // Everything is set anew; the line strings already in *out are reused for their room.
  std::vector<std::string> lines = std::move(out->lines);
  *out = StoredMessage{};
  out->from_name = x.from;
  out->to_name = x.to;
  out->subject = x.subject;
  out->from = x.orig;
  out->to = x.dest;
  out->attributes = x.attr & squish::kAttrFtsMask;
  uint32_t seconds = 0;
  // The stored FTS date is kept only if it parses; otherwise it is rebuilt from the written stamp.
  if (!x.ftsc_date.empty() && DateTextToSeconds(x.ftsc_date, &seconds))
    out->date_text = x.ftsc_date;
  else
    out->date_text = SecondsToDateText(squish::DosToSeconds(x.written));

  // Control information: kludges after 0x01 each; some writers end them with CR or LF too.
  ctrl = UntilNul(ctrl);
  // used counts the kludge lines filled so far in the reused vector.
  size_t used = 0;
  size_t at = 0;
  while (at < ctrl.size()) {
    // Searching from at+1 skips the 0x01 that starts this piece; text before the first 0x01 still
    // becomes a kludge line of its own.
    size_t next = ctrl.find('\x01', at + 1);
    std::string_view piece = ctrl.substr(at, next == std::string_view::npos ? next : next - at);
    at = next == std::string_view::npos ? ctrl.size() : next;
    while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.remove_suffix(1);
    if (!piece.empty() && piece[0] == '\x01') piece.remove_prefix(1);
    // Empty pieces, as from "\x01\x01" or a lone CR, produce no line.
    if (piece.empty()) continue;
    // Any INTL, FMPT or TOPT kludge marks the message as netmail, so that StoredToSquish does not
    // add a second INTL.
    if (StartsWith(piece, "INTL ") || StartsWith(piece, "FMPT ") || StartsWith(piece, "TOPT "))
      out->netmail = true;
    // The vector grows only once the reused strings run out.
    if (used == lines.size()) lines.emplace_back();
    std::string& line = lines[used++];
    line.assign(1, '\x01');
    line.append(piece);
  }
  SplitCrLinesFrom(UntilNul(text), used, &lines);
  out->lines = std::move(lines);
}

std::string CtrlKludge(std::string_view ctrl, std::string_view name) {
  ctrl = ctrl.substr(0, ctrl.find('\0'));
  // Bytes before the first 0x01 are never searched.
  for (size_t at = ctrl.find('\x01'); at != std::string_view::npos;) {
    size_t next = ctrl.find('\x01', at + 1);
    std::string_view k = ctrl.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    // The name must be followed directly by ':' and is case-sensitive: "MSGID" matches "MSGID:
    // 2:5/1 abc" and not "MSGIDX: 1"; the size test makes sure k[name.size()] exists.
    if (k.size() <= name.size() || k.substr(0, name.size()) != name || k[name.size()] != ':')
      continue;
    k.remove_prefix(name.size() + 1);
    while (!k.empty() && k.front() == ' ') k.remove_prefix(1);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    // For "MSGID: 2:5/1 abc " this returns "2:5/1 abc", and it stops at the first match.
    return std::string(k);
  }
  return {};
}

}  // namespace tv::kernel
