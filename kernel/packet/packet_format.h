// FidoNet packet layout: the 58-byte header (types 2, 2+ and 2.2) and the packed message header.
// Every integer is little-endian; the capability word's validation copy is stored byte-swapped.
#ifndef TRELVANE_KERNEL_PACKET_PACKET_FORMAT_H_
#define TRELVANE_KERNEL_PACKET_PACKET_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "trelvane/le_codec.h"

namespace tv::kernel::pkt {

inline constexpr size_t kHeaderSize = 58;
inline constexpr uint16_t kPacketType = 2;
inline constexpr uint16_t kMessageType = 2;

// Header offsets.
inline constexpr size_t kOrigNode = 0x00;
inline constexpr size_t kDestNode = 0x02;
inline constexpr size_t kYear = 0x04;   // type 2.2: origPoint
inline constexpr size_t kMonth = 0x06;  // 0-11; type 2.2: destPoint
inline constexpr size_t kDay = 0x08;
inline constexpr size_t kHour = 0x0A;
inline constexpr size_t kMinute = 0x0C;
inline constexpr size_t kSecond = 0x0E;
inline constexpr size_t kBaud = 0x10;  // type 2.2: sub-version 2
inline constexpr size_t kType = 0x12;
inline constexpr size_t kOrigNet = 0x14;  // 0xFFFF for a point sender (2+)
inline constexpr size_t kDestNet = 0x16;
inline constexpr size_t kProductLow = 0x18;
inline constexpr size_t kRevisionMajor = 0x19;
inline constexpr size_t kPassword = 0x1A;
inline constexpr size_t kPasswordSize = 8;
inline constexpr size_t kQOrigZone = 0x22;
inline constexpr size_t kQDestZone = 0x24;
inline constexpr size_t kAuxNet = 0x26;
inline constexpr size_t kCapWordCopy = 0x28;
inline constexpr size_t kProductHigh = 0x2A;
inline constexpr size_t kRevisionMinor = 0x2B;
inline constexpr size_t kCapWord = 0x2C;
inline constexpr size_t kOrigZone = 0x2E;
inline constexpr size_t kDestZone = 0x30;
inline constexpr size_t kOrigPoint = 0x32;
inline constexpr size_t kDestPoint = 0x34;
inline constexpr size_t kProductData = 0x36;

// Packed message header: 14 bytes, then the 20-byte date, then three NUL-terminated texts and the
// NUL-terminated body.
inline constexpr size_t kMsgHeaderSize = 14;
inline constexpr size_t kMsgDateSize = 20;
inline constexpr size_t kMaxToName = 36;  // with its NUL
inline constexpr size_t kMaxFromName = 36;
inline constexpr size_t kMaxSubject = 72;

using tv::GetU16;
using tv::PutU16;

}  // namespace tv::kernel::pkt

#endif  // TRELVANE_KERNEL_PACKET_PACKET_FORMAT_H_
