#include "kernel/packet/packet_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/msgbase/fts_jam_text.h"
#include "kernel/packet/packet_format.h"

namespace tv::kernel {

namespace {

constexpr size_t kBufferSize = 256u << 10;

std::string TextOf(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Capability word rule: compare the word with its byte-swapped copy, bit 15 masked (some writers
// set it in one place only); bit 0 must be set.
bool IsType2Plus(const uint8_t* h) {
  uint16_t cw = pkt::GetU16(h + pkt::kCapWord);
  uint16_t copy = pkt::GetU16(h + pkt::kCapWordCopy);
  uint16_t swapped = static_cast<uint16_t>((copy >> 8) | ((copy & 0xFF) << 8));
  return (cw & 0x7FFF) == (swapped & 0x7FFF) && (cw & 1) != 0;
}

}  // namespace

PacketReader::PacketReader(int fd) : fd_(fd) {}

bool PacketReader::Fill(size_t need) {
  if (Available() >= need) return true;
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, Available());
    end_ -= pos_;
    pos_ = 0;
  }
  // The buffer starts small so that reading a small packet costs little, and grows to its full
  // size for large ones.
  size_t want = need > kBufferSize ? need : (consumed_ > 0 || end_ > 0 ? kBufferSize : 4096);
  if (want > buffer_.size()) buffer_.resize(want);
  while (end_ < need || end_ < buffer_.size() / 2) {
    ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      break;
    }
    end_ += static_cast<size_t>(n);
  }
  return Available() >= need;
}

bool PacketReader::ReadExact(void* out, size_t n) {
  if (!Fill(n)) return false;
  std::memcpy(out, buffer_.data() + pos_, n);
  pos_ += n;
  consumed_ += static_cast<int64_t>(n);
  return true;
}

bool PacketReader::ReadCString(size_t max, std::string* out) {
  Fill(max);
  size_t limit = Available() < max ? Available() : max;
  const uint8_t* p = buffer_.data() + pos_;
  const void* nul = std::memchr(p, 0, limit);
  if (nul == nullptr) return false;
  size_t len = static_cast<const uint8_t*>(nul) - p;
  out->assign(reinterpret_cast<const char*>(p), len);
  pos_ += len + 1;
  consumed_ += static_cast<int64_t>(len + 1);
  return true;
}

PacketReader::Result PacketReader::Damage(int64_t offset, std::string reason) {
  error_offset_ = offset;
  error_ = std::move(reason);
  return Result::kDamaged;
}

bool PacketReader::ReadHeader(PacketHeader* header) {
  uint8_t h[pkt::kHeaderSize];
  if (!ReadExact(h, sizeof h)) {
    Damage(0, "file shorter than a packet header");
    return false;
  }
  if (pkt::GetU16(h + pkt::kType) != pkt::kPacketType) {
    Damage(pkt::kType, "not a type 2 packet");
    return false;
  }
  PacketHeader out;
  out.orig.node = pkt::GetU16(h + pkt::kOrigNode);
  out.dest.node = pkt::GetU16(h + pkt::kDestNode);
  out.orig.net = pkt::GetU16(h + pkt::kOrigNet);
  out.dest.net = pkt::GetU16(h + pkt::kDestNet);
  out.password = TextOf(h + pkt::kPassword, pkt::kPasswordSize);
  out.product = h[pkt::kProductLow];
  if (IsType2Plus(h)) {
    out.variant = PacketVariant::kType2Plus;
    out.product = static_cast<uint16_t>(h[pkt::kProductLow] | (h[pkt::kProductHigh] << 8));
    out.orig.zone = pkt::GetU16(h + pkt::kOrigZone);
    out.dest.zone = pkt::GetU16(h + pkt::kDestZone);
    if (out.orig.zone == 0) out.orig.zone = pkt::GetU16(h + pkt::kQOrigZone);
    if (out.dest.zone == 0) out.dest.zone = pkt::GetU16(h + pkt::kQDestZone);
    out.orig.point = pkt::GetU16(h + pkt::kOrigPoint);
    out.dest.point = pkt::GetU16(h + pkt::kDestPoint);
    if (out.orig.point != 0 && out.orig.net == 0xFFFF) out.orig.net = pkt::GetU16(h + pkt::kAuxNet);
  } else if (pkt::GetU16(h + pkt::kBaud) == 2) {
    out.variant = PacketVariant::kType22;
    out.orig.point = pkt::GetU16(h + pkt::kYear);
    out.dest.point = pkt::GetU16(h + pkt::kMonth);
    out.orig.zone = pkt::GetU16(h + pkt::kQOrigZone);
    out.dest.zone = pkt::GetU16(h + pkt::kQDestZone);
  } else {
    out.variant = PacketVariant::kType2;
    out.orig.zone = pkt::GetU16(h + pkt::kQOrigZone);
    out.dest.zone = pkt::GetU16(h + pkt::kQDestZone);
  }
  if (out.variant != PacketVariant::kType22) {
    out.year = pkt::GetU16(h + pkt::kYear);
    out.month = pkt::GetU16(h + pkt::kMonth) + 1;
    out.day = pkt::GetU16(h + pkt::kDay);
    out.hour = pkt::GetU16(h + pkt::kHour);
    out.minute = pkt::GetU16(h + pkt::kMinute);
    out.second = pkt::GetU16(h + pkt::kSecond);
  }
  *header = std::move(out);
  return true;
}

PacketReader::Result PacketReader::SkipBody(int64_t start) {
  for (;;) {
    const uint8_t* p = buffer_.data() + pos_;
    const void* nul = std::memchr(p, 0, Available());
    if (nul != nullptr) {
      size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) + 1;
      pos_ += n;
      consumed_ += static_cast<int64_t>(n);
      error_offset_ = start;
      error_ = "message body too long";
      return Result::kSkipped;
    }
    consumed_ += static_cast<int64_t>(Available());
    pos_ = end_;
    if (!Fill(1)) return Damage(consumed_, "packet ends inside a message body");
  }
}

PacketReader::Result PacketReader::Next(PacketMessage* message) {
  int64_t start = consumed_;
  uint8_t type_bytes[2];
  if (!ReadExact(type_bytes, 2)) {
    if (Available() == 0 && eof_ && start == consumed_)
      return Damage(start, "packet ends without its terminator");
    return Damage(start, "packet ends inside a message");
  }
  uint16_t type = pkt::GetU16(type_bytes);
  if (type == 0) return Result::kEnd;
  if (type != pkt::kMessageType) return Damage(start, "unknown message type");

  uint8_t h[pkt::kMsgHeaderSize - 2 + pkt::kMsgDateSize];
  if (!ReadExact(h, sizeof h)) return Damage(start, "packet ends inside a message header");
  // Filled in place: the line list keeps its room from message to message.
  PacketMessage& m = *message;
  m.offset = start;
  m.orig_node = pkt::GetU16(h + 0);
  m.dest_node = pkt::GetU16(h + 2);
  m.orig_net = pkt::GetU16(h + 4);
  m.dest_net = pkt::GetU16(h + 6);
  m.attributes = pkt::GetU16(h + 8);
  m.cost = pkt::GetU16(h + 10);
  m.date_text = TextOf(h + 12, pkt::kMsgDateSize);
  if (!ReadCString(pkt::kMaxToName, &m.to_name))
    return Damage(consumed_, "recipient name too long");
  if (!ReadCString(pkt::kMaxFromName, &m.from_name))
    return Damage(consumed_, "sender name too long");
  if (!ReadCString(pkt::kMaxSubject, &m.subject)) return Damage(consumed_, "subject too long");

  // The body: lines end at CR; LF is dropped; NUL ends the body.
  size_t searched = 0;
  const uint8_t* nul = nullptr;
  for (;;) {
    size_t have = Available();
    const uint8_t* p = buffer_.data() + pos_;
    if (have > searched)
      nul = static_cast<const uint8_t*>(std::memchr(p + searched, 0, have - searched));
    if (nul != nullptr) break;
    searched = have;
    if (have > kMaxBody) return SkipBody(start);
    // Ask for twice as much each time, so that a long body costs a linear amount of reading.
    Fill(std::min(kMaxBody + 1, have + std::max(have, size_t{4096})));
    if (Available() == have)
      return Damage(consumed_ + static_cast<int64_t>(have), "packet ends inside a message body");
  }
  const uint8_t* p = buffer_.data() + pos_;
  size_t len = static_cast<size_t>(nul - p);
  SplitCrLinesOver(std::string_view(reinterpret_cast<const char*>(p), len), &m.lines);
  pos_ += len + 1;
  consumed_ += static_cast<int64_t>(len + 1);
  return Result::kMessage;
}

}  // namespace tv::kernel
