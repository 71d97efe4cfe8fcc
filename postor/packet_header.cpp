#include "postor/packet_header.h"

#include <cstring>

#include "trelvane/le_codec.h"

namespace tv::postor {

namespace {

// Offsets of the packet header fields.
enum : size_t {
  kOffOrigNode = 0,
  kOffDestNode = 2,
  kOffYear = 4,
  kOffMonth = 6,
  kOffDay = 8,
  kOffHour = 10,
  kOffMinute = 12,
  kOffSecond = 14,
  kOffBaud = 16,
  kOffType = 18,
  kOffOrigNet = 20,
  kOffDestNet = 22,
  kOffProductLow = 24,
  kOffRevMajor = 25,
  kOffPassword = 26,
  kOffQOrigZone = 34,
  kOffQDestZone = 36,
  kOffAuxNet = 38,
  kOffCapabilityCopy = 40,
  kOffProductHigh = 42,
  kOffRevMinor = 43,
  kOffCapability = 44,
  kOffOrigZone = 46,
  kOffDestZone = 48,
  kOffOrigPoint = 50,
  kOffDestPoint = 52,
  kOffProductData = 54,
};

uint16_t Low16(int32_t v) {
  return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF);
}

}  // namespace

std::array<uint8_t, kPacketHeaderSize> EncodePacketHeader(const PacketHeaderInfo& info) {
  std::array<uint8_t, kPacketHeaderSize> h{};  // every field not set below stays 0
  uint8_t* p = h.data();
  PutU16(p + kOffOrigNode, Low16(info.from.node));
  PutU16(p + kOffDestNode, Low16(info.to.node));
  PutU16(p + kOffYear, Low16(info.time.year));
  PutU16(p + kOffMonth, Low16(info.time.month));
  PutU16(p + kOffDay, Low16(info.time.day));
  PutU16(p + kOffHour, Low16(info.time.hour));
  PutU16(p + kOffMinute, Low16(info.time.minute));
  PutU16(p + kOffSecond, Low16(info.time.second));
  PutU16(p + kOffBaud, 0);
  PutU16(p + kOffType, kPacketType);
  PutU16(p + kOffOrigNet, Low16(info.from.net));
  PutU16(p + kOffDestNet, Low16(info.to.net));
  p[kOffProductLow] = 0;
  p[kOffRevMajor] = 0;
  size_t n = info.password.size() < kPasswordSize ? info.password.size() : kPasswordSize;
  std::memcpy(p + kOffPassword, info.password.data(), n);  // the rest stays NUL
  PutU16(p + kOffQOrigZone, Low16(info.from.zone));
  PutU16(p + kOffQDestZone, Low16(info.to.zone));
  PutU16(p + kOffAuxNet, 0);
  PutU16(p + kOffCapabilityCopy, kCapabilityCopy);
  p[kOffProductHigh] = 0;
  p[kOffRevMinor] = 0;
  PutU16(p + kOffCapability, kCapabilityWord);
  PutU16(p + kOffOrigZone, Low16(info.from.zone));
  PutU16(p + kOffDestZone, Low16(info.to.zone));
  PutU16(p + kOffOrigPoint, Low16(info.from.point));
  PutU16(p + kOffDestPoint, Low16(info.to.point));
  PutU32(p + kOffProductData, 0);
  return h;
}

std::array<uint8_t, kMessageHeaderSize> EncodeMessageHeader(const FtnAddress& from,
                                                            const FtnAddress& to) {
  std::array<uint8_t, kMessageHeaderSize> h{};
  uint8_t* p = h.data();
  PutU16(p + 0, kMessageType);
  PutU16(p + 2, Low16(from.node));
  PutU16(p + 4, Low16(to.node));
  PutU16(p + 6, Low16(from.net));
  PutU16(p + 8, Low16(to.net));
  PutU16(p + 10, 0);  // attribute
  PutU16(p + 12, 0);  // cost
  return h;
}

}  // namespace tv::postor
