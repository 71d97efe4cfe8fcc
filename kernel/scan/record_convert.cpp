#include "kernel/scan/record_convert.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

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

constexpr std::string_view kSeenBy = "SEEN-BY: ";
constexpr std::string_view kPath = "\x01PATH: ";

// A long SEEN-BY or PATH line as several lines of at most 255 bytes with the same prefix, split
// between words; a line that starts with a bare node gets the net it stands for, as tossers
// write them, so every line reads alone and routex sees the same systems in the same order.
template <typename F>
bool SplitRoutingLine(std::string_view line, std::string_view prefix, F&& item) {
  std::string out(prefix);
  std::string_view net;
  bool empty = true, any = false;
  size_t i = prefix.size();
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i == start) break;
    std::string_view word = line.substr(start, i - start);
    size_t slash = word.find('/');
    size_t need = word.size() + (empty ? 0 : 1);
    if (!empty && out.size() + need > kMaxText) {
      if (!item(std::string_view(out))) return false;
      out.assign(prefix);
      empty = true;
      any = true;
    }
    if (!empty) out += ' ';
    if (empty && slash == std::string_view::npos && !net.empty()) out.append(net).append("/");
    out.append(word);
    empty = false;
    if (slash != std::string_view::npos) net = word.substr(0, slash);
    // A single word longer than a line: cut, like any other long line.
    while (out.size() > kMaxText) {
      if (!item(std::string_view(out).substr(0, kMaxText))) return false;
      out.erase(0, kMaxText);
      any = true;
    }
  }
  // A line of blanks alone stays a line (its prefix).
  return (empty && any) || item(std::string_view(out));
}

bool IsRoutingLine(std::string_view line, std::string_view* prefix) {
  for (std::string_view p : {kSeenBy, kPath}) {
    if (line.substr(0, p.size()) == p) {
      *prefix = p;
      return true;
    }
  }
  return false;
}

// Calls item(text) for every item the lines become in a record, in order, until it answers false:
// a line of up to 255 bytes is one item; a longer SEEN-BY or PATH line becomes several such lines
// (SplitRoutingLine); any other longer line becomes pieces of 255 bytes (the last one shorter),
// which JoinLongLines puts together again.
template <typename F>
bool ForEachItem(const std::vector<std::string>& lines, F&& item) {
  for (const std::string& line : lines) {
    if (line.size() <= kMaxText) {
      if (!item(std::string_view(line))) return false;
      continue;
    }
    std::string_view prefix;
    if (IsRoutingLine(line, &prefix)) {
      if (!SplitRoutingLine(line, prefix, item)) return false;
      continue;
    }
    for (size_t at = 0; at < line.size(); at += kMaxText)
      if (!item(std::string_view(line).substr(at, kMaxText))) return false;
  }
  return true;
}

bool AnyLongLine(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (line.size() > kMaxText) return true;
  return false;
}

}  // namespace

void AppendRecordLines(TvHandle list, const std::vector<std::string>& lines) {
  if (!AnyLongLine(lines)) {
    ListAppendLines(list, lines);
    return;
  }
  std::vector<std::string> items;
  ForEachItem(lines, [&](std::string_view item) {
    items.emplace_back(item);
    return true;
  });
  ListAppendLines(list, items);
}

std::vector<std::string> RecordLines(TvHandle list, const std::vector<std::string>& original) {
  int32_t count = listCount(list);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count > 0 ? count : 0));
  auto item_at = [&](int32_t i) {
    const uint8_t* item = listAt(list, i);
    return item == nullptr ? std::string_view() : PasView(item);
  };
  // The long lines that were cut into pieces, by their first piece.
  std::unordered_multimap<std::string_view, const std::string*> cut;
  std::string_view prefix;
  for (const std::string& line : original)
    if (line.size() > kMaxText && !IsRoutingLine(line, &prefix))
      cut.emplace(std::string_view(line).substr(0, kMaxText), &line);
  for (int32_t i = 1; i <= count; ++i) {
    std::string_view item = item_at(i);
    const std::string* whole = nullptr;
    if (item.size() == kMaxText && !cut.empty()) {
      // The line is joined again only when all its pieces are still there, in order.
      auto [from, to] = cut.equal_range(item);
      for (auto it = from; it != to && whole == nullptr; ++it) {
        const std::string& line = *it->second;
        int32_t j = i + 1;
        size_t at = kMaxText;
        for (; at < line.size() && j <= count; at += kMaxText, ++j)
          if (item_at(j) != std::string_view(line).substr(at, kMaxText)) break;
        if (at >= line.size()) whole = &line;
      }
    }
    if (whole == nullptr) {
      out.emplace_back(item);
      continue;
    }
    out.push_back(*whole);
    i += static_cast<int32_t>((whole->size() + kMaxText - 1) / kMaxText) - 1;
  }
  return out;
}

void StoredToRecord(const StoredMessage& m, const std::string& tag, TvHandle area_block,
                    MessageRecord* r) {
  ToPas(m.from_name, r->fromName);
  ToPas(m.to_name, r->toName);
  ToPas(m.subject, r->subject);
  ToPas(m.date_text, r->dateTime);
  ToPas(tag, r->areaTag);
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
  AppendRecordLines(r->text, m.lines);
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
  m.lines = RecordLines(r.text, original.lines);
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
  return ForEachItem(*s.lines, next_is) && i == count;
}

}  // namespace tv::kernel
