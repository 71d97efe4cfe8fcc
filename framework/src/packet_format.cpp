/*
 * Translates between raw packet bytes and the Header and MessageHeader structs, one field at a
 * time at the named offsets, with GetU16/GetU32 reading and PutU16/PutU32 writing; the tests read
 * the bytes 0x01, 0x02 as 0x0201, low byte first. Each Decode reads the same offsets its Encode
 * writes, so a decoded header encodes back to its bytes, which the tests check on headers written
 * by other programs. IsType2Plus works on an already decoded Header and needs no bytes.
 */
#include "trelvane/packet_format.h"

#include <cstring>

namespace tv::pkt {

// The caller must supply at least kHeaderSize readable bytes, as nothing is checked here. The
// password is copied raw, kPasswordSize bytes with no terminator added.
Header DecodeHeader(const uint8_t* in) {
  Header h;
  h.orig_node = GetU16(in + kOrigNode);
  h.dest_node = GetU16(in + kDestNode);
  h.year = GetU16(in + kYear);
  h.month = GetU16(in + kMonth);
  h.day = GetU16(in + kDay);
  h.hour = GetU16(in + kHour);
  h.minute = GetU16(in + kMinute);
  h.second = GetU16(in + kSecond);
  h.baud = GetU16(in + kBaud);
  h.type = GetU16(in + kType);
  h.orig_net = GetU16(in + kOrigNet);
  h.dest_net = GetU16(in + kDestNet);
  h.product_low = in[kProductLow];
  h.revision_major = in[kRevisionMajor];
  std::memcpy(h.password.data(), in + kPassword, kPasswordSize);
  h.q_orig_zone = GetU16(in + kQOrigZone);
  h.q_dest_zone = GetU16(in + kQDestZone);
  h.aux_net = GetU16(in + kAuxNet);
  h.cap_word_copy = GetU16(in + kCapWordCopy);
  h.product_high = in[kProductHigh];
  h.revision_minor = in[kRevisionMinor];
  h.cap_word = GetU16(in + kCapWord);
  h.orig_zone = GetU16(in + kOrigZone);
  h.dest_zone = GetU16(in + kDestZone);
  h.orig_point = GetU16(in + kOrigPoint);
  h.dest_point = GetU16(in + kDestPoint);
  h.product_data = GetU32(in + kProductData);
  return h;
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  // Zero-initialised, so any byte that no field is written to comes out as zero.
  std::array<uint8_t, kHeaderSize> out{};
  uint8_t* p = out.data();
  PutU16(p + kOrigNode, h.orig_node);
  PutU16(p + kDestNode, h.dest_node);
  PutU16(p + kYear, h.year);
  PutU16(p + kMonth, h.month);
  PutU16(p + kDay, h.day);
  PutU16(p + kHour, h.hour);
  PutU16(p + kMinute, h.minute);
  PutU16(p + kSecond, h.second);
  PutU16(p + kBaud, h.baud);
  PutU16(p + kType, h.type);
  PutU16(p + kOrigNet, h.orig_net);
  PutU16(p + kDestNet, h.dest_net);
  p[kProductLow] = h.product_low;
  p[kRevisionMajor] = h.revision_major;
  std::memcpy(p + kPassword, h.password.data(), kPasswordSize);
  PutU16(p + kQOrigZone, h.q_orig_zone);
  PutU16(p + kQDestZone, h.q_dest_zone);
  PutU16(p + kAuxNet, h.aux_net);
  PutU16(p + kCapWordCopy, h.cap_word_copy);
  p[kProductHigh] = h.product_high;
  p[kRevisionMinor] = h.revision_minor;
  PutU16(p + kCapWord, h.cap_word);
  PutU16(p + kOrigZone, h.orig_zone);
  PutU16(p + kDestZone, h.dest_zone);
  PutU16(p + kOrigPoint, h.orig_point);
  PutU16(p + kDestPoint, h.dest_point);
  PutU32(p + kProductData, h.product_data);
  return out;
}

bool IsType2Plus(const Header& h) {
  // Byte-swaps the copy, so 0x0100 becomes 0x0001 and can be compared with the word directly.
  uint16_t swapped =
      static_cast<uint16_t>((h.cap_word_copy >> 8) | ((h.cap_word_copy & 0xFF) << 8));
  // Bit 15 is masked out of both sides, so the word 0x8001 with the copy 0x0100 still counts. Bit
  // 0 of the word must be set, so two zero words (a plain type 2 header) give false.
  return (h.cap_word & 0x7FFF) == (swapped & 0x7FFF) && (h.cap_word & 1) != 0;
}

namespace {

// Packed message header offsets.
constexpr size_t kMsgType = 0;
constexpr size_t kMsgOrigNode = 2;
constexpr size_t kMsgDestNode = 4;
constexpr size_t kMsgOrigNet = 6;
constexpr size_t kMsgDestNet = 8;
constexpr size_t kMsgAttributes = 10;
constexpr size_t kMsgCost = 12;

}  // namespace

// As with DecodeHeader, the caller must supply kMsgHeaderSize readable bytes. The seven fields are
// 16-bit words laid end to end from offset 0.
MessageHeader DecodeMessageHeader(const uint8_t* in) {
  MessageHeader m;
  m.type = GetU16(in + kMsgType);
  m.orig_node = GetU16(in + kMsgOrigNode);
  m.dest_node = GetU16(in + kMsgDestNode);
  m.orig_net = GetU16(in + kMsgOrigNet);
  m.dest_net = GetU16(in + kMsgDestNet);
  m.attributes = GetU16(in + kMsgAttributes);
  m.cost = GetU16(in + kMsgCost);
  return m;
}

std::array<uint8_t, kMsgHeaderSize> EncodeMessageHeader(const MessageHeader& m) {
  // Zeroed first, as in EncodeHeader.
  std::array<uint8_t, kMsgHeaderSize> out{};
  uint8_t* p = out.data();
  PutU16(p + kMsgType, m.type);
  PutU16(p + kMsgOrigNode, m.orig_node);
  PutU16(p + kMsgDestNode, m.dest_node);
  PutU16(p + kMsgOrigNet, m.orig_net);
  PutU16(p + kMsgDestNet, m.dest_net);
  PutU16(p + kMsgAttributes, m.attributes);
  PutU16(p + kMsgCost, m.cost);
  return out;
}

}  // namespace tv::pkt
