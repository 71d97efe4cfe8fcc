/*
 * Pulls the origin and destination FidoNet addresses and the area tag out of a message's text
 * lines. Netmail addresses come from the INTL, FMPT and TOPT kludges. An echomail origin comes
 * from the last " * Origin:" line, falling back to the MSGID kludge. KludgeValue finds kludges for
 * both paths: a line starting with 0x01, then the keyword.
 */
#include "kernel/msgbase/fts_addresses.h"

#include "trelvane/text.h"

namespace tv::kernel {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A text such as "2:5020/49", "2:5020/49.1" or "2:5020/49@fidonet" with at least zone, net and
// node.
bool ParseFullAddress(std::string_view text, FtnAddress* out) {
  // The domain after '@' is dropped before any check, so "2:5020/49@fidonet" is judged as
  // "2:5020/49".
  text = text.substr(0, text.find('@'));
  size_t colon = text.find(':'), slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
    return false;
  // Only digits and the three separators pass, so names or blanks inside the address reject it
  // before Str2Addr sees it.
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != ':' && c != '/' && c != '.') return false;
  *out = Str2Addr(text);
  return true;
}

// The number after a kludge keyword and blanks (FMPT 1 -> 1); -1 when there is none.
int PointOf(std::string_view value) {
  std::string t = TrimBlanks(value);
  // Five digits at most, so the value from TextInt stays within int.
  if (t.empty() || t.size() > 5) return -1;
  for (char c : t)
    if (c < '0' || c > '9') return -1;
  return TextInt(t);
}

}  // namespace

std::string KludgeValue(const std::vector<std::string>& lines, std::string_view keyword) {
  for (const std::string& l : lines) {
    if (l.empty() || l[0] != '\x01') continue;
    std::string_view rest = std::string_view(l).substr(1);
    if (!StartsWith(rest, keyword)) continue;
    rest.remove_prefix(keyword.size());
    // One optional colon is skipped, so "MSGID:" and "INTL" both match. "\x01MSGID: 2:5020/49 abc"
    // gives "2:5020/49 abc" after trimming.
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    if (!rest.empty() && rest[0] != ' ') continue;  // another keyword that starts the same way
    return TrimBlanks(rest);
  }
  return {};
}

void NetmailAddresses(const std::vector<std::string>& lines, FtnAddress* from, FtnAddress* to) {
  std::string intl = KludgeValue(lines, "INTL");
  if (!intl.empty()) {
    CharSet blank(" ");
    FtnAddress dest, orig;
    // INTL is applied only when both words parse; the destination comes first. Only zone, net and
    // node are copied, so the points the header gave survive until FMPT or TOPT.
    if (ParseFullAddress(NthWord(1, intl, blank), &dest) &&
        ParseFullAddress(NthWord(2, intl, blank), &orig)) {
      to->zone = dest.zone;
      to->net = dest.net;
      to->node = dest.node;
      from->zone = orig.zone;
      from->net = orig.net;
      from->node = orig.node;
    }
  }
  int fmpt = PointOf(KludgeValue(lines, "FMPT"));
  if (fmpt >= 0) from->point = fmpt;
  int topt = PointOf(KludgeValue(lines, "TOPT"));
  if (topt >= 0) to->point = topt;
}

bool EchomailOrigin(const std::vector<std::string>& lines, FtnAddress* from) {
  // Walks backwards, so the last origin line is the one tried. The break makes a malformed last
  // origin line fall to the MSGID rather than to an earlier origin line.
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string& l = lines[i];
    if (!StartsWith(l, " * Origin:")) continue;
    size_t open = l.rfind('(');
    size_t close = l.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    if (ParseFullAddress(TrimBlanks(std::string_view(l).substr(open + 1, close - open - 1)), from))
      return true;
    break;
  }
  std::string msgid = KludgeValue(lines, "MSGID");
  // Only the first word of the MSGID is tried, since the serial number follows it after a blank.
  return !msgid.empty() && ParseFullAddress(NthWord(1, msgid, CharSet(" ")), from);
}

bool AreaLineTag(std::string_view line, std::string* tag) {
  if (!line.empty() && line[0] == '\x01') line.remove_prefix(1);
  if (!StartsWith(line, "AREA:")) return false;
  if (tag != nullptr) *tag = TrimBlanks(line.substr(5));
  return true;
}

std::string AreaTagOf(const std::vector<std::string>& lines) {
  std::string tag;
  // Only the first line is looked at; an AREA line further down gives "".
  if (lines.empty() || !AreaLineTag(lines[0], &tag)) return {};
  return tag;
}

}  // namespace tv::kernel
