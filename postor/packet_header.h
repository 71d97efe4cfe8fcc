// The two fixed binary records of a type 2+ packet: the 58-byte packet header and the 14-byte
// header of each packed message. Both are encoded field by field, little-endian.
#ifndef TRELVANE_POSTOR_PACKET_HEADER_H_
#define TRELVANE_POSTOR_PACKET_HEADER_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "trelvane/address.h"
#include "trelvane/packet_format.h"

namespace tv::postor {

inline constexpr size_t kPacketHeaderSize = pkt::kHeaderSize;
inline constexpr size_t kMessageHeaderSize = pkt::kMsgHeaderSize;
// We write type 2+: capability word 0x0001, its copy byte-swapped.
inline constexpr uint16_t kCapabilityWord = 0x0001;
inline constexpr uint16_t kCapabilityCopy = 0x0100;

// Local date and time of the packet's creation.
struct PacketTime {
  int year = 0;   // four digits
  int month = 0;  // 0 = January ... 11 = December
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct PacketHeaderInfo {
  FtnAddress from;
  FtnAddress to;
  PacketTime time;
  std::string_view password;  // already upper-cased; cut to 8 bytes here
};

std::array<uint8_t, kPacketHeaderSize> EncodePacketHeader(const PacketHeaderInfo& info);

// Message type 2, origin node, destination node, origin net, destination net, attribute 0, cost 0.
std::array<uint8_t, kMessageHeaderSize> EncodeMessageHeader(const FtnAddress& from,
                                                            const FtnAddress& to);

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_PACKET_HEADER_H_
