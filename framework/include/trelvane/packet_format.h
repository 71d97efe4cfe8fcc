// FidoNet packet layout: the 58-byte packet header (types 2, 2+ and 2.2) and the 14-byte header of
// each packed message. The packet reader and postor's writer both go through the codecs below, so
// the offsets are written down once. Every integer is little-endian.
#ifndef TRELVANE_PACKET_FORMAT_H_
#define TRELVANE_PACKET_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "trelvane/le_codec.h"

namespace tv::pkt {

inline constexpr size_t kHeaderSize = 58;
inline constexpr uint16_t kPacketType = 2;
inline constexpr uint16_t kMessageType = 2;
inline constexpr size_t kPasswordSize = 8;
// A type 2.2 header keeps 2 in the baud field (its sub-version).
inline constexpr uint16_t kType22SubVersion = 2;
// A point sender of a type 2+ packet writes 0xFFFF as its net and the real one in the aux net.
inline constexpr uint16_t kPointNet = 0xFFFF;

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

// The header's fields as stored, before any reading of them: which of them hold a zone or a
// point depends on the variant, which only the reader decides.
struct Header {
  uint16_t orig_node = 0, dest_node = 0;
  uint16_t year = 0, month = 0, day = 0;  // month 0-11; year and month are points in 2.2
  uint16_t hour = 0, minute = 0, second = 0;
  uint16_t baud = 0;
  uint16_t type = kPacketType;
  uint16_t orig_net = 0, dest_net = 0;
  uint8_t product_low = 0, revision_major = 0;
  std::array<uint8_t, kPasswordSize> password{};  // NUL-padded, not NUL-terminated
  uint16_t q_orig_zone = 0, q_dest_zone = 0;
  uint16_t aux_net = 0;
  uint16_t cap_word_copy = 0;  // the capability word with its two bytes swapped
  uint8_t product_high = 0, revision_minor = 0;
  uint16_t cap_word = 0;
  uint16_t orig_zone = 0, dest_zone = 0, orig_point = 0, dest_point = 0;
  uint32_t product_data = 0;
};

Header DecodeHeader(const uint8_t* in);  // reads kHeaderSize bytes
std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h);

// Capability word rule for a type 2+ header: the word equals its byte-swapped copy, bit 15 masked
// (some writers set it in one place only), and bit 0 is set.
bool IsType2Plus(const Header& h);

// Packed message header: the type word, four address words, the attribute and cost words (14
// bytes), then the 20-byte date, then three NUL-terminated texts and the NUL-terminated body.
inline constexpr size_t kMsgHeaderSize = 14;
inline constexpr size_t kMsgDateSize = 20;
inline constexpr size_t kMaxToName = 36;  // with its NUL
inline constexpr size_t kMaxFromName = 36;
inline constexpr size_t kMaxSubject = 72;

struct MessageHeader {
  uint16_t type = kMessageType;
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attributes = 0, cost = 0;
};

MessageHeader DecodeMessageHeader(const uint8_t* in);  // reads kMsgHeaderSize bytes
std::array<uint8_t, kMsgHeaderSize> EncodeMessageHeader(const MessageHeader& m);

using tv::GetU16;
using tv::PutU16;

}  // namespace tv::pkt

#endif  // TRELVANE_PACKET_FORMAT_H_
