/*
 * Thin wrappers over a kernel message record and its body list. Short-string fields go through
 * FromPas and ToPas, addresses through four int32_t fields, and body lines through the kernel list
 * calls, numbered from 1. SnapshotLines and ReplaceLinesFrom pair up: lines are copied out as
 * strings, with nil items kept as nullopt, and only the tail from a given line is written back.
 */
#include "vivu/message.h"

#include "trelvane/short_string.h"

namespace tv::vivu {

std::string FieldText(const uint8_t* field) {
  return FromPas(field);
}

void SetFieldText(uint8_t* field, std::string_view text) {
  ToPas(text, field);
}

FtnAddress FromAddressOf(const MessageRecord& msg) {
  // The record's four address fields are copied one by one into the int32_t array that
  // AddrFromFields takes.
  int32_t f[4];
  for (int i = 0; i < 4; ++i) f[i] = msg.fromAddr[i];
  return AddrFromFields(f);
}

FtnAddress ToAddressOf(const MessageRecord& msg) {
  int32_t f[4];
  for (int i = 0; i < 4; ++i) f[i] = msg.toAddr[i];
  return AddrFromFields(f);
}

void SetFromAddress(MessageRecord* msg, const FtnAddress& a) {
  int32_t f[4];
  AddrToFields(a, f);
  for (int i = 0; i < 4; ++i) msg->fromAddr[i] = f[i];
}

void SetToAddress(MessageRecord* msg, const FtnAddress& a) {
  int32_t f[4];
  AddrToFields(a, f);
  for (int i = 0; i < 4; ++i) msg->toAddr[i] = f[i];
}

bool IsNetmail(const MessageRecord& msg) {
  return FromPas(msg.areaTag) == "NETMAIL";
}

int32_t LineCount(TvHandle list) {
  // A negative count from the kernel reads as 0, so the loops from 1 to count in this file then
  // run no times.
  int32_t n = listCount(list);
  return n < 0 ? 0 : n;
}

const uint8_t* LineAt(TvHandle list, int32_t index) {
  return listAt(list, index);
}

std::string LineText(TvHandle list, int32_t index) {
  return FromPas(listAt(list, index));
}

bool IsKludge(std::string_view line) {
  return !line.empty() && line[0] == '\x01';
}

void InsertLine(TvHandle list, int32_t index, std::string_view text) {
  int32_t count = LineCount(list);
  if (index < 1) index = 1;
  ShortString s(text);
  TvHandle item = strNew(s.pas());
  if (index > count) {
    listAdd(list, item);
  } else {
    listInsert(list, item, index);
  }
}

void DeleteLine(TvHandle list, int32_t index) {
  listDelete(list, index);
}

void AppendLine(TvHandle list, const Line& line) {
  if (!line.has_value()) {
    // A nil line is kept as a nil item rather than an empty string, so a snapshot taken later
    // still reads it as nullopt.
    listAdd(list, 0);
    return;
  }
  ShortString s(*line);
  listAdd(list, strNew(s.pas()));
}

std::vector<Line> SnapshotLines(TvHandle list) {
  int32_t count = LineCount(list);
  std::vector<Line> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* p = listAt(list, i);
    if (p == nullptr) {
      lines.emplace_back(std::nullopt);
    } else {
      lines.emplace_back(FromPas(p));
    }
  }
  return lines;
}

void ReplaceLinesFrom(TvHandle list, int32_t first, const std::vector<Line>& tail) {
  if (first < 1) first = 1;
  for (int32_t i = LineCount(list); i >= first; --i) listDelete(list, i);
  for (const Line& line : tail) AppendLine(list, line);
}

}  // namespace tv::vivu
