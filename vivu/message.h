// The message in hand: record fields, body lines and the per-message working state the actions
// share.
#ifndef TRELVANE_VIVU_MESSAGE_H_
#define TRELVANE_VIVU_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/address.h"
#include "trelvane/kernel_api.h"

namespace tv::vivu {

// Working state of one 0x1003 call. The record belongs to the kernel; `backups` belongs to the
// service (records on it are vivu's until given back to SCANNER).
struct MessageContext {
  MessageRecord* msg = nullptr;
  FtnAddress src_from;  // the addresses as they were when processing began
  FtnAddress src_to;
  std::vector<MessageRecord*>* backups = nullptr;
};

// Short-string fields of the record.
std::string FieldText(const uint8_t* field);
void SetFieldText(uint8_t* field, std::string_view text);  // cut at 255

FtnAddress FromAddressOf(const MessageRecord& msg);
FtnAddress ToAddressOf(const MessageRecord& msg);
void SetFromAddress(MessageRecord* msg, const FtnAddress& a);
void SetToAddress(MessageRecord* msg, const FtnAddress& a);

// Netmail is decided by the exact (case-sensitive) area tag "NETMAIL".
bool IsNetmail(const MessageRecord& msg);

// Body lines of a kernel list, numbered from 1. An absent (nil) line reads as null or "".
using Line = std::optional<std::string>;

int32_t LineCount(TvHandle list);
const uint8_t* LineAt(TvHandle list, int32_t index);
std::string LineText(TvHandle list, int32_t index);
bool IsKludge(std::string_view line);  // begins with 0x01
// Inserts a copy of `text` (cut at 255) as line `index`; an index beyond the end appends.
void InsertLine(TvHandle list, int32_t index, std::string_view text);
void DeleteLine(TvHandle list, int32_t index);
void AppendLine(TvHandle list, const Line& line);
// Every line, nil items as nullopt.
std::vector<Line> SnapshotLines(TvHandle list);
// Makes lines `first`.. of `list` equal to `tail`, changing only from `first` on. Items are
// removed from the end and added at the end, so a rewrite costs time linear in the list's length
// whatever the kernel's list is made of.
void ReplaceLinesFrom(TvHandle list, int32_t first, const std::vector<Line>& tail);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_MESSAGE_H_
