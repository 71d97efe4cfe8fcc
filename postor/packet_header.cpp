#include "postor/packet_header.h"

#include <cstring>

namespace tv::postor {

namespace {

uint16_t Low16(int32_t v) {
  return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF);
}

}  // namespace

std::array<uint8_t, kPacketHeaderSize> EncodePacketHeader(const PacketHeaderInfo& info) {
  pkt::Header h;  // every field not set below stays 0: baud, product, revision, aux net
  h.orig_node = Low16(info.from.node);
  h.dest_node = Low16(info.to.node);
  h.year = Low16(info.time.year);
  h.month = Low16(info.time.month);
  h.day = Low16(info.time.day);
  h.hour = Low16(info.time.hour);
  h.minute = Low16(info.time.minute);
  h.second = Low16(info.time.second);
  h.type = pkt::kPacketType;
  h.orig_net = Low16(info.from.net);
  h.dest_net = Low16(info.to.net);
  size_t n = info.password.size() < pkt::kPasswordSize ? info.password.size() : pkt::kPasswordSize;
  std::memcpy(h.password.data(), info.password.data(), n);  // the rest stays NUL
  // The zones twice: where type 2 readers look and where type 2+ readers look.
  h.q_orig_zone = Low16(info.from.zone);
  h.q_dest_zone = Low16(info.to.zone);
  h.cap_word_copy = kCapabilityCopy;
  h.cap_word = kCapabilityWord;
  h.orig_zone = Low16(info.from.zone);
  h.dest_zone = Low16(info.to.zone);
  h.orig_point = Low16(info.from.point);
  h.dest_point = Low16(info.to.point);
  return pkt::EncodeHeader(h);
}

std::array<uint8_t, kMessageHeaderSize> EncodeMessageHeader(const FtnAddress& from,
                                                            const FtnAddress& to) {
  pkt::MessageHeader m;  // attribute and cost 0
  m.type = pkt::kMessageType;
  m.orig_node = Low16(from.node);
  m.dest_node = Low16(to.node);
  m.orig_net = Low16(from.net);
  m.dest_net = Low16(to.net);
  return pkt::EncodeMessageHeader(m);
}

}  // namespace tv::postor
