#include "kernel/scan/record_convert.h"

#include <cstring>

#include "kernel/kernel_lists.h"
#include "kernel/kernel_text.h"
#include "kernel/msgbase/fts_addresses.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr size_t kFieldsBegin = offsetof(MessageRecord, fromName);
constexpr size_t kFieldsEnd = offsetof(MessageRecord, other1);

// The record is packed: its address fields are copied as bytes, never through int32_t pointers.
void SetAddr(void* fields, const FtnAddress& a) {
  int32_t v[4] = {a.zone, a.net, a.node, a.point};
  std::memcpy(fields, v, sizeof v);
}

FtnAddress GetAddr(const int32_t* fields) {
  return FtnAddress{fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace

void StoredToRecord(const StoredMessage& m, const std::string& tag, TvHandle area_block,
                    MessageRecord* r) {
  WritePas(m.from_name, r->fromName);
  WritePas(m.to_name, r->toName);
  WritePas(m.subject, r->subject);
  WritePas(m.date_text, r->dateTime);
  WritePas(tag, r->areaTag);
  FtnAddress from = m.from, to = m.to;
  if (m.netmail) {
    NetmailAddresses(m.lines, &from, &to);
  } else {
    FtnAddress origin;
    if (EchomailOrigin(m.lines, &origin)) from = origin;
  }
  SetAddr(reinterpret_cast<uint8_t*>(r) + offsetof(MessageRecord, fromAddr), from);
  SetAddr(reinterpret_cast<uint8_t*>(r) + offsetof(MessageRecord, toAddr), to);
  r->other1 = m.number;
  r->areaBlock = area_block;
  ListAppendLines(r->text, m.lines);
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

RecordSnapshot TakeSnapshot(const MessageRecord& r, const std::vector<std::string>& lines) {
  RecordSnapshot s;
  s.fields.assign(reinterpret_cast<const char*>(&r) + kFieldsBegin, kFieldsEnd - kFieldsBegin);
  s.lines = &lines;
  return s;
}

bool SameAsSnapshot(const MessageRecord& r, const RecordSnapshot& s) {
  if (std::memcmp(reinterpret_cast<const char*>(&r) + kFieldsBegin, s.fields.data(),
                  kFieldsEnd - kFieldsBegin) != 0)
    return false;
  // The items as StoredToRecord made them from the lines, in order, and no more.
  int32_t count = listCount(r.text);
  if (count < 0) return false;
  int32_t i = 0;
  auto next_is = [&](std::string_view want) {
    if (i >= count) return false;
    const uint8_t* item = listAt(r.text, ++i);
    return item != nullptr && PasView(item) == want;
  };
  for (const std::string& line : *s.lines) {
    if (line.size() <= kMaxText) {
      if (!next_is(line)) return false;
      continue;
    }
    for (size_t at = 0; at < line.size(); at += kMaxText)
      if (!next_is(std::string_view(line).substr(at, kMaxText))) return false;
  }
  return i == count;
}

}  // namespace tv::kernel
