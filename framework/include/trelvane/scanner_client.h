// Client of the SCANNER service: post a message, duplicate, free and copy message records.
#ifndef TRELVANE_SCANNER_CLIENT_H_
#define TRELVANE_SCANNER_CLIENT_H_

#include <cstdint>
#include <string_view>

#include "trelvane/address.h"
#include "trelvane/kernel_api.h"

namespace tv::scanner {

inline constexpr char kService[] = "SCANNER";

enum Code : uint32_t {
  kAdd = 0x1101,
  kDupe = 0x1102,
  kFree = 0x1103,
  kCopy = 0x1104,
};

inline constexpr char kVarAddFrom[] = "Scanner.Add.iFrom";
inline constexpr char kVarAddTo[] = "Scanner.Add.iTo";
inline constexpr char kVarAddSubj[] = "Scanner.Add.iSubj";
inline constexpr char kVarAddArea[] = "Scanner.Add.iArea";
inline constexpr char kVarAddFromAddress[] = "Scanner.Add.iFromAddress";
inline constexpr char kVarAddToAddress[] = "Scanner.Add.iToAddress";
inline constexpr char kVarDupe[] = "Scanner.Dupe";
inline constexpr char kVarCopySource[] = "Scanner.Copy.Source";
inline constexpr char kVarCopyDestination[] = "Scanner.Copy.Destination";
inline constexpr char kVarMessageKill[] = "Scanner.Message.Kill";
// Set to "Yes" by a service that did something about the current message outside the message
// itself (wrote a file) that must not be done twice: the scan then puts its position past the
// message on the disk before it goes on, so a run cut short does not repeat it.
inline constexpr char kVarMessageEffect[] = "Scanner.Message.Effect";

// Posts a new message; `text_list` belongs to the request from then on.
void ScannerAdd(std::string_view from_name, std::string_view to_name, std::string_view subject,
                std::string_view area, const FtnAddress& from, const FtnAddress& to,
                TvHandle text_list);
// A new record with the same content; the caller owns it until ScannerFree. Null when refused.
MessageRecord* ScannerDupe(MessageRecord* message);
void ScannerFree(MessageRecord* record);
void ScannerCopy(const MessageRecord* source, MessageRecord* destination);

}  // namespace tv::scanner

#endif  // TRELVANE_SCANNER_CLIENT_H_
