/*
 * Converts a message between FidoNet text lines and JAM subfields, text and attribute bits, and
 * holds the shared helpers for addresses, dates and CR-split lines. StoredToJam splits the lines
 * into leading kludges, a body and trailing SEEN-BY/PATH lines, and turns each kludge into a
 * subfield or into attribute bits. JamToStored rebuilds the lines in a fixed kludge order and
 * writes them over the strings already in the message. Both directions share the FTS/JAM attribute
 * table and the FLAGS-word table, so a bit that maps one way maps back. LineWriter lets every
 * split reuse the strings of an existing list.
 */
#include "kernel/msgbase/fts_jam_text.h"
#include "trelvane/text.h"

#include <cstring>
#include <ctime>

namespace tv::kernel {

namespace {

using jam::Subfield;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The limit keeps any accepted value within int32_t; *out is written only on success.
bool ParseNumber(std::string_view text, int32_t* out) {
  uint64_t v = 0;
  if (!ParseDecimal(text, 999999999, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// FTS attribute bit <-> JAM attribute bit.
struct AttributePair {
  uint32_t fts, jam;
};
// FTS bits with no entry here are dropped in both directions.
constexpr AttributePair kAttributePairs[] = {
    {0x0001, jam::kAttrPrivate}, {0x0002, jam::kAttrCrash},       {0x0004, jam::kAttrRead},
    {0x0008, jam::kAttrSent},    {0x0010, jam::kAttrFileAttach},  {0x0020, jam::kAttrInTransit},
    {0x0040, jam::kAttrOrphan},  {0x0080, jam::kAttrKillSent},    {0x0100, jam::kAttrLocal},
    {0x0200, jam::kAttrHold},    {0x0800, jam::kAttrFileRequest}, {0x1000, jam::kAttrReceiptReq},
};

// FLAGS words whose meaning only a JAM attribute bit can hold; the rest of a FLAGS line stays text.
struct FlagBit {
  const char* flag;
  uint32_t bit;
};
// Words match whole and case-sensitively; JamToStored writes the matched words back in this
// table's order.
constexpr FlagBit kFlagBits[] = {
    {"DIR", jam::kAttrDirect},   {"IMM", jam::kAttrImmediate}, {"A/S", jam::kAttrArchiveSent},
    {"KFS", jam::kAttrKillFile}, {"TFS", jam::kAttrTruncFile}, {"CFM", jam::kAttrConfirmReq},
    {"FPU", jam::kAttrFpu},      {"LOK", jam::kAttrLocked},
};

// A kludge keyword with the subfield it becomes; `prefix` includes the separator.
struct KludgeField {
  const char* prefix;
  uint16_t id;
};
// The first matching prefix wins. "TZUTCINFO:" and "TZUTC:" do not overlap, because the character
// after "TZUTC" differs, and both land in the same subfield.
constexpr KludgeField kKludgeFields[] = {
    {"MSGID:", jam::kSfMsgId},         {"REPLY:", jam::kSfReplyId},   {"PID:", jam::kSfPid},
    {"TZUTCINFO:", jam::kSfTzUtcInfo}, {"TZUTC:", jam::kSfTzUtcInfo},
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void AddSubfield(std::vector<Subfield>* out, uint16_t id, std::string_view data) {
  out->push_back(Subfield{id, 0, std::string(data)});
}

// Folds "FLAGS a b c" into attribute bits and the leftover words.
void FoldFlags(std::string_view words, uint32_t* attribute, std::string* rest) {
  // Blank runs are skipped, and the leftover words are joined with single blanks. "DIR  XYZ IMM"
  // sets kAttrDirect and kAttrImmediate and appends "XYZ". Leftovers from several FLAGS lines
  // build up in *rest.
  size_t at = 0;
  while (at < words.size()) {
    while (at < words.size() && words[at] == ' ') ++at;
    size_t end = words.find(' ', at);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    bool folded = false;
    for (const FlagBit& f : kFlagBits) {
      if (word == f.flag) {
        *attribute |= f.bit;
        folded = true;
      }
    }
    if (!folded) {
      if (!rest->empty()) rest->push_back(' ');
      rest->append(word);
    }
  }
}

struct Intl {
  bool seen = false;
  FtnAddress to, from;
  // -1 marks a point kludge that was absent or did not parse; 0 is a real point.
  int32_t fmpt = -1, topt = -1;
};

void ReadIntl(std::string_view data, Intl* intl) {
  // "INTL dz:dn/dnode oz:on/onode": destination first.
  data = TrimView(data);
  // Only the first blank splits the two addresses; the second part is trimmed, so extra blanks
  // between them are allowed.
  size_t blank = data.find(' ');
  if (blank == std::string_view::npos) return;
  FtnAddress to, from;
  // The result is stored only when both addresses parse, so a half-valid INTL leaves seen false.
  if (ParseFtnAddress(TrimView(data.substr(0, blank)), &to) &&
      ParseFtnAddress(TrimView(data.substr(blank + 1)), &from)) {
    intl->seen = true;
    intl->to = to;
    intl->from = from;
  }
}

}  // namespace

bool ParseFtnAddress(std::string_view text, FtnAddress* out) {
  size_t at = text.find('@');
  if (at != std::string_view::npos) text = text.substr(0, at);
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
    return false;
  // The dot is searched only after the slash, so the point is the part after node, for instance
  // "2:5020/49.1" gives point 1.
  size_t dot = text.find('.', slash);
  FtnAddress a;
  if (!ParseNumber(text.substr(0, colon), &a.zone) ||
      !ParseNumber(text.substr(colon + 1, slash - colon - 1), &a.net))
    return false;
  std::string_view node = text.substr(
      slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
  if (!ParseNumber(node, &a.node)) return false;
  // With no dot, the point keeps the value a default FtnAddress has; *out is untouched on any
  // failure.
  if (dot != std::string_view::npos && !ParseNumber(text.substr(dot + 1), &a.point)) return false;
  *out = a;
  return true;
}

std::string FormatFtnAddress(const FtnAddress& a) {
  std::string s =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

bool DateTextToSeconds(std::string_view text, uint32_t* seconds) {
  // Accepts "DD Mon YY  HH:MM:SS", also with a blank-filled day and without seconds.
  text = TrimView(text);
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ':')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != ':') ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  if (words.size() < 5) return false;
  int32_t day, year, hour, minute, second = 0;
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (words[1] == kMonths[m]) month = m + 1;
  if (month == 0 || !ParseNumber(words[0], &day) || !ParseNumber(words[2], &year) ||
      !ParseNumber(words[3], &hour) || !ParseNumber(words[4], &minute))
    return false;
  if (words.size() > 5 && !ParseNumber(words[5], &second)) return false;
  if (day < 1 || day > 31 || year > 99 || hour > 23 || minute > 59 || second > 59) return false;
  struct tm tm = {};
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  // Two-digit years below 80 count from 2000: "05" becomes tm_year 105, 2005; "95" stays 1995.
  tm.tm_year = year < 80 ? year + 100 : year;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, so the wall-clock time is stored without any zone shift.
  time_t t = timegm(&tm);
  // Only times that fit an unsigned 32-bit count of seconds are accepted.
  if (t < 0 || t > 0xFFFFFFFFLL) return false;
  *seconds = static_cast<uint32_t>(t);
  return true;
}

std::string SecondsToDateText(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  gmtime_r(&t, &tm);
  // "DD Mon YY  HH:MM:SS"
  char buf[19];
  auto two = [&buf](int at, int v) {
    buf[at] = static_cast<char>('0' + v / 10 % 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, tm.tm_mday);
  buf[2] = ' ';
  std::memcpy(buf + 3, kMonths[tm.tm_mon], 3);
  buf[6] = ' ';
  two(7, tm.tm_year % 100);
  buf[9] = buf[10] = ' ';
  two(11, tm.tm_hour);
  buf[13] = ':';
  two(14, tm.tm_min);
  buf[16] = ':';
  two(17, tm.tm_sec);
  return std::string(buf, sizeof buf);
}

namespace {

// Writes lines from index `used` on: over the strings already there (keeping their room), then
// appended; the list ends up with exactly the lines written.
class LineWriter {
 public:
  LineWriter(std::vector<std::string>* lines, size_t used) : lines_(lines), used_(used) {}
  // Lines past the last one written are cut here, so a list that held more lines shrinks to the
  // new count.
  ~LineWriter() { lines_->resize(used_); }
  std::string* Next() {
    // An existing string is cleared but keeps its capacity; a new one is added only past the end.
    if (used_ == lines_->size()) lines_->emplace_back();
    std::string* line = &(*lines_)[used_++];
    line->clear();
    return line;
  }
  // The line given back is removed by the destructor's resize unless a later Next reuses it.
  void Undo() { --used_; }

 private:
  std::vector<std::string>* lines_;
  size_t used_;
};

void SplitInto(std::string_view text, LineWriter* out) {
  // Most texts hold no LF at all: then no piece needs looking at twice.
  bool any_lf = text.find('\n') != std::string_view::npos;
  size_t at = 0;
  while (at < text.size()) {
    size_t cr = text.find('\r', at);
    bool ended = cr != std::string_view::npos;
    std::string_view piece = text.substr(at, (ended ? cr : text.size()) - at);
    at = ended ? cr + 1 : text.size();
    // A piece with no LF is copied as is. A trailing piece with no CR after it makes a line only
    // when it is not empty, so "a\rb" and "a\rb\r" both give "a" and "b".
    if (!any_lf || piece.find('\n') == std::string_view::npos) {
      if (ended || !piece.empty()) out->Next()->assign(piece);
      continue;
    }
    // LF bytes are dropped wherever they stand; an unended piece of nothing else is no line.
    std::string* line = out->Next();
    for (char c : piece)
      if (c != '\n') line->push_back(c);
    // "a\r\n" gives "a", then an unended piece holding only LF, which is taken back. "a\r\nb"
    // gives "a" and "b".
    if (!ended && line->empty()) out->Undo();
  }
}

}  // namespace

void AppendCrLines(std::string_view text, std::vector<std::string>* lines) {
  LineWriter out(lines, lines->size());
  SplitInto(text, &out);
}

void SplitCrLinesOver(std::string_view text, std::vector<std::string>* lines) {
  // Starts at 0, so every existing string is reused and any surplus is cut when out is destroyed.
  LineWriter out(lines, 0);
  SplitInto(text, &out);
}

void SplitCrLinesFrom(std::string_view text, size_t from, std::vector<std::string>* lines) {
  LineWriter out(lines, from);
  SplitInto(text, &out);
}

std::vector<std::string> SplitCrLines(std::string_view text) {
  std::vector<std::string> lines;
  AppendCrLines(text, &lines);
  return lines;
}

uint32_t FtsToJamAttributes(uint32_t fts) {
  uint32_t out = 0;
  for (const AttributePair& p : kAttributePairs)
    if ((fts & p.fts) != 0) out |= p.jam;
  return out;
}

uint32_t JamToFtsAttributes(uint32_t jam_bits) {
  uint32_t out = 0;
  for (const AttributePair& p : kAttributePairs)
    if ((jam_bits & p.jam) != 0) out |= p.fts;
  return out;
}

uint32_t JamBitsFromFts() {
  uint32_t out = 0;
  for (const AttributePair& p : kAttributePairs) out |= p.jam;
  for (const FlagBit& f : kFlagBits) out |= f.bit;
  // The type bits are included because StoredToJam always sets one of them.
  return out | jam::kAttrTypeNet | jam::kAttrTypeEcho;
}

bool IsOpaqueSubfield(uint16_t lo_id) {
  // These ids are rebuilt from the message's fields and lines on each write, so keeping the stored
  // copies would duplicate them. Every other id is carried over.
  switch (lo_id) {
    case jam::kSfOAddress:
    case jam::kSfDAddress:
    case jam::kSfSenderName:
    case jam::kSfReceiverName:
    case jam::kSfMsgId:
    case jam::kSfReplyId:
    case jam::kSfSubject:
    case jam::kSfPid:
    case jam::kSfFtsKludge:
    case jam::kSfSeenBy2D:
    case jam::kSfPath2D:
    case jam::kSfFlags:
    case jam::kSfTzUtcInfo:
      return false;
    default:
      return true;
  }
}

JamContent StoredToJam(const StoredMessage& m) {
  JamContent c;
  StoredToJam(m, &c);
  return c;
}

void StoredToJam(const StoredMessage& m, JamContent* out) {
  JamContent& c = *out;
  // Every field is reset, so a reused JamContent keeps nothing from the last message; receiver_crc
  // is set further down.
  c.subfields.clear();
  c.text.clear();
  c.msgid_crc = jam::kNoCrc;
  c.reply_crc = jam::kNoCrc;
  c.attribute =
      FtsToJamAttributes(m.attributes) | (m.netmail ? jam::kAttrTypeNet : jam::kAttrTypeEcho);
  const std::vector<std::string>& lines = m.lines;

  // The trailing SEEN-BY and PATH lines.
  size_t tail = lines.size();
  // SEEN-BY and PATH lines count as trailing only in an unbroken run at the very end; one body
  // line after them turns them back into text.
  while (tail > 0 &&
         (StartsWith(lines[tail - 1], "SEEN-BY:") || StartsWith(lines[tail - 1], "\x01PATH:")))
    --tail;
  // The leading kludges.
  size_t head = 0;
  while (head < tail && !lines[head].empty() && lines[head][0] == '\x01') ++head;

  // Kludge subfields are held back so that the addresses, names and subject come first in the
  // subfield list.
  std::vector<Subfield> kludges;
  Intl intl;
  std::string flags_rest;
  for (size_t i = 0; i < head; ++i) {
    std::string_view k = std::string_view(lines[i]).substr(1);
    bool done = false;
    for (const KludgeField& f : kKludgeFields) {
      if (StartsWith(k, f.prefix)) {
        std::string_view value = TrimView(k.substr(std::char_traits<char>::length(f.prefix)));
        AddSubfield(&kludges, f.id, value);
        if (f.id == jam::kSfMsgId) c.msgid_crc = jam::JamCrc(value);
        if (f.id == jam::kSfReplyId) c.reply_crc = jam::JamCrc(value);
        done = true;
        break;
      }
    }
    if (done) continue;
    if (StartsWith(k, "INTL ")) {
      ReadIntl(k.substr(5), &intl);
    } else if (StartsWith(k, "FMPT ") && ParseNumber(TrimView(k.substr(5)), &intl.fmpt)) {
    } else if (StartsWith(k, "TOPT ") && ParseNumber(TrimView(k.substr(5)), &intl.topt)) {
    } else if (StartsWith(k, "FLAGS")) {
      std::string_view words = k.substr(5);
      if (!words.empty() && words[0] == ':') words.remove_prefix(1);
      FoldFlags(words, &c.attribute, &flags_rest);
    } else if (StartsWith(k, "PATH:")) {
      AddSubfield(&kludges, jam::kSfPath2D, TrimView(k.substr(5)));
    } else {
      AddSubfield(&kludges, jam::kSfFtsKludge, k);
    }
  }
  if (!flags_rest.empty()) AddSubfield(&kludges, jam::kSfFlags, flags_rest);

  FtnAddress from = m.from, to = m.to;
  if (intl.seen) {
    from = intl.from;
    to = intl.to;
    // INTL carries no points, so the message's own points are kept unless FMPT or TOPT follow.
    from.point = m.from.point;
    to.point = m.to.point;
  }
  if (intl.fmpt >= 0) from.point = intl.fmpt;
  if (intl.topt >= 0) to.point = intl.topt;
  // An all-zero address writes no subfield. The destination address is written only for netmail.
  if (from.zone != 0 || from.net != 0 || from.node != 0)
    AddSubfield(&c.subfields, jam::kSfOAddress, FormatFtnAddress(from));
  if (m.netmail && (to.zone != 0 || to.net != 0 || to.node != 0))
    AddSubfield(&c.subfields, jam::kSfDAddress, FormatFtnAddress(to));
  AddSubfield(&c.subfields, jam::kSfSenderName, m.from_name);
  AddSubfield(&c.subfields, jam::kSfReceiverName, m.to_name);
  AddSubfield(&c.subfields, jam::kSfSubject, m.subject);
  c.receiver_crc = jam::JamCrc(m.to_name);
  for (Subfield& s : kludges) c.subfields.push_back(std::move(s));

  size_t text_size = 0;
  // Each body line is counted with one byte for its CR, so the text needs one allocation. Lines
  // "Hi" and "" give "Hi\r\r".
  for (size_t i = head; i < tail; ++i) text_size += lines[i].size() + 1;
  c.text.reserve(text_size);
  for (size_t i = head; i < tail; ++i) {
    c.text += lines[i];
    c.text.push_back('\r');
  }
  // All SEEN-BY subfields precede all PATH subfields, even when the lines were interleaved; the
  // prefix lengths 8 and 6 cut "SEEN-BY:" and "\x01PATH:".
  for (size_t i = tail; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "SEEN-BY:"))
      AddSubfield(&c.subfields, jam::kSfSeenBy2D, TrimView(std::string_view(lines[i]).substr(8)));
  }
  for (size_t i = tail; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "\x01PATH:"))
      AddSubfield(&c.subfields, jam::kSfPath2D, TrimView(std::string_view(lines[i]).substr(6)));
  }
}

void JamToStored(const std::vector<Subfield>& subfields, std::string_view text, uint32_t attribute,
                 StoredMessage* out) {
  // Flag-word bits do not map to FTS bits; they come back below as the FLAGS line.
  out->attributes = JamToFtsAttributes(attribute);
  const Subfield* oaddr = nullptr;
  const Subfield* daddr = nullptr;
  // The subfields that become lines, by kind, in their order; the last of a single kind wins.
  std::vector<const std::string*> kludges, seen_by, path;
  const std::string *msgid = nullptr, *reply = nullptr, *pid = nullptr, *tzutc = nullptr;
  const std::string* flags = nullptr;
  for (const Subfield& s : subfields) {
    switch (s.lo_id) {
      case jam::kSfOAddress:
        // Only the first address of each kind counts. The names and subject keep what *out held
        // when there is no subfield for them.
        if (oaddr == nullptr) oaddr = &s;
        break;
      case jam::kSfDAddress:
        if (daddr == nullptr) daddr = &s;
        break;
      case jam::kSfSenderName:
        out->from_name = s.data;
        break;
      case jam::kSfReceiverName:
        out->to_name = s.data;
        break;
      case jam::kSfSubject:
        out->subject = s.data;
        break;
      case jam::kSfMsgId:
        msgid = &s.data;
        break;
      case jam::kSfReplyId:
        reply = &s.data;
        break;
      case jam::kSfPid:
        pid = &s.data;
        break;
      case jam::kSfTzUtcInfo:
        tzutc = &s.data;
        break;
      case jam::kSfFlags:
        flags = &s.data;
        break;
      case jam::kSfFtsKludge:
        kludges.push_back(&s.data);
        break;
      case jam::kSfSeenBy2D:
        seen_by.push_back(&s.data);
        break;
      case jam::kSfPath2D:
        path.push_back(&s.data);
        break;
      default:
        break;
    }
  }
  out->from = FtnAddress{};
  out->to = FtnAddress{};
  // Addresses were zeroed first, so a missing address or one that fails to parse leaves zeros.
  if (oaddr != nullptr) ParseFtnAddress(oaddr->data, &out->from);
  if (daddr != nullptr) ParseFtnAddress(daddr->data, &out->to);
  // With neither type bit set, having both addresses decides: attribute 0 with OADDRESS and
  // DADDRESS gives netmail.
  out->netmail = (attribute & jam::kAttrTypeNet) != 0 ||
                 ((attribute & jam::kAttrTypeEcho) == 0 && oaddr != nullptr && daddr != nullptr);

  // The lines are written over those *out held, keeping their room.
  LineWriter lines(&out->lines, 0);
  auto add = [&lines](std::string_view prefix, std::string_view value) {
    lines.Next()->append(prefix).append(value);
  };
  // INTL needs both addresses; the points go on FMPT and TOPT lines only when not 0.
  if (out->netmail && oaddr != nullptr && daddr != nullptr) {
    FtnAddress f = out->from, t = out->to;
    add("\x01INTL ", std::to_string(t.zone) + ":" + std::to_string(t.net) + "/" +
                         std::to_string(t.node) + " " + std::to_string(f.zone) + ":" +
                         std::to_string(f.net) + "/" + std::to_string(f.node));
    if (f.point != 0)
      add("\x01"
          "FMPT ",
          std::to_string(f.point));
    if (t.point != 0) add("\x01TOPT ", std::to_string(t.point));
  }
  if (msgid != nullptr) add("\x01MSGID: ", *msgid);
  if (reply != nullptr) add("\x01REPLY: ", *reply);
  if (pid != nullptr) add("\x01PID: ", *pid);
  if (tzutc != nullptr) add("\x01TZUTC: ", *tzutc);
  std::string flag_words;
  // Words for the set bits come first, in table order, then the stored leftover words, so "DIR
  // XYZ" round-trips as "DIR XYZ".
  for (const FlagBit& f : kFlagBits) {
    if ((attribute & f.bit) == 0) continue;
    if (!flag_words.empty()) flag_words.push_back(' ');
    flag_words += f.flag;
  }
  if (flags != nullptr && !flags->empty()) {
    if (!flag_words.empty()) flag_words.push_back(' ');
    flag_words += *flags;
  }
  if (!flag_words.empty())
    add("\x01"
        "FLAGS ",
        flag_words);
  for (const std::string* k : kludges) add("\x01", *k);
  // The body is split after the kludges, into the same writer, so its lines follow them and reuse
  // the strings already held. The writer's destructor cuts the list when the function returns.
  SplitInto(text, &lines);
  for (const std::string* l : seen_by) add("SEEN-BY: ", *l);
  for (const std::string* l : path) add("\x01PATH: ", *l);
}

}  // namespace tv::kernel
