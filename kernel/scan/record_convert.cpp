#include "kernel/scan/record_convert.h"

#include <cstring>

#include "kernel/kernel_text.h"
#include "kernel/msgbase/fts_jam_text.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr size_t kFieldsBegin = offsetof(MessageRecord, fromName);
constexpr size_t kFieldsEnd = offsetof(MessageRecord, other1);

bool StartsWith(const std::string& s, std::string_view prefix) {
  return std::string_view(s).substr(0, prefix.size()) == prefix;
}

void SetAddr(int32_t* fields, const FtnAddress& a) {
  fields[0] = a.zone;
  fields[1] = a.net;
  fields[2] = a.node;
  fields[3] = a.point;
}

FtnAddress GetAddr(const int32_t* fields) {
  return FtnAddress{fields[0], fields[1], fields[2], fields[3]};
}

bool ParsePoint(std::string_view text, int32_t* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

void NetmailAddresses(const StoredMessage& m, FtnAddress* from, FtnAddress* to) {
  *from = m.from;
  *to = m.to;
  for (const std::string& line : m.lines) {
    if (line.empty() || line[0] != '\x01') continue;
    std::string_view k = std::string_view(line).substr(1);
    if (k.substr(0, 5) == "INTL ") {
      std::string_view rest = k.substr(5);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      size_t blank = rest.find(' ');
      FtnAddress t, f;
      if (blank != std::string_view::npos && ParseFtnAddress(rest.substr(0, blank), &t)) {
        std::string_view second = rest.substr(blank + 1);
        while (!second.empty() && second.front() == ' ') second.remove_prefix(1);
        if (ParseFtnAddress(second, &f)) {
          t.point = to->point;
          f.point = from->point;
          *to = t;
          *from = f;
        }
      }
    } else if (k.substr(0, 5) == "FMPT ") {
      ParsePoint(k.substr(5), &from->point);
    } else if (k.substr(0, 5) == "TOPT ") {
      ParsePoint(k.substr(5), &to->point);
    }
  }
}

}  // namespace

bool EchomailOrigin(const std::vector<std::string>& lines, FtnAddress* out) {
  for (const std::string& line : lines) {
    if (!StartsWith(line, "\x01MSGID:")) continue;
    std::string_view v = std::string_view(line).substr(7);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    size_t blank = v.find(' ');
    if (ParseFtnAddress(v.substr(0, blank), out)) return true;
    break;
  }
  for (size_t i = lines.size(); i-- > 0;) {
    if (!StartsWith(lines[i], " * Origin:")) continue;
    const std::string& line = lines[i];
    size_t close = line.rfind(')');
    size_t open = close == std::string::npos ? std::string::npos : line.rfind('(', close);
    if (open == std::string::npos) return false;
    return ParseFtnAddress(std::string_view(line).substr(open + 1, close - open - 1), out);
  }
  return false;
}

void StoredToRecord(const StoredMessage& m, const std::string& tag, TvHandle area_block,
                    MessageRecord* r) {
  WritePas(m.from_name, r->fromName);
  WritePas(m.to_name, r->toName);
  WritePas(m.subject, r->subject);
  WritePas(m.date_text, r->dateTime);
  WritePas(tag, r->areaTag);
  FtnAddress from = m.from, to = m.to;
  if (m.netmail) {
    NetmailAddresses(m, &from, &to);
  } else {
    FtnAddress origin;
    if (EchomailOrigin(m.lines, &origin)) from = origin;
  }
  SetAddr(r->fromAddr, from);
  SetAddr(r->toAddr, to);
  r->other1 = m.number;
  r->areaBlock = area_block;
  for (const std::string& line : m.lines) {
    if (line.size() <= kMaxText) {
      k::ListAddText(r->text, line);
      continue;
    }
    for (size_t at = 0; at < line.size(); at += kMaxText)
      k::ListAddText(r->text, std::string_view(line).substr(at, kMaxText));
  }
}

StoredMessage RecordToStored(const MessageRecord& r, const StoredMessage& original) {
  StoredMessage m;
  m.number = original.number;
  m.attributes = original.attributes;
  m.netmail = original.netmail;
  m.from_name = std::string(PasView(r.fromName));
  m.to_name = std::string(PasView(r.toName));
  m.subject = std::string(PasView(r.subject));
  m.date_text = std::string(PasView(r.dateTime));
  int32_t f[4], t[4];
  std::memcpy(f, r.fromAddr, sizeof f);
  std::memcpy(t, r.toAddr, sizeof t);
  m.from = GetAddr(f);
  m.to = GetAddr(t);
  int32_t count = listCount(r.text);
  m.lines.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 1; i <= count; ++i) m.lines.emplace_back(PasView(listAt(r.text, i)));
  return m;
}

RecordSnapshot TakeSnapshot(const MessageRecord& r) {
  RecordSnapshot s;
  s.fields.assign(reinterpret_cast<const char*>(&r) + kFieldsBegin, kFieldsEnd - kFieldsBegin);
  int32_t count = listCount(r.text);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* item = listAt(r.text, i);
    if (item == nullptr) {
      s.lines.emplace_back(std::nullopt);
    } else {
      s.lines.emplace_back(std::string(PasView(item)));
    }
  }
  return s;
}

}  // namespace tv::kernel
