/*
 * Reads a type 2 family packet through one growable buffer. ReadHeader must come first; each Next
 * call then decodes one message or reports the end, damage, or a skipped oversize body. pos_ and
 * end_ bound the unread bytes, and consumed_ gives the file offset of pos_, so every Damage offset
 * refers to the file rather than the buffer. Fill is the only reader of the descriptor: it
 * compacts unread bytes to the front of the buffer before growing it, so any pointer into the
 * buffer is stale after a Fill.
 */
#include "kernel/packet/packet_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/msgbase/fts_jam_text.h"
#include "trelvane/packet_format.h"

namespace tv::kernel {

namespace {

constexpr size_t kBufferSize = 256u << 10;

// Stops at the first NUL or after n bytes, so a fixed field that is full and has no NUL is still
// read.
std::string TextOf(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

PacketReader::PacketReader(int fd) : fd_(fd) {}

bool PacketReader::Fill(size_t need) {
  if (Available() >= need) return true;
  // After a failed or empty read no further read is tried, even when more is asked for.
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
  // Keeps reading until `need` is met and the buffer is at least half full, so that small reads
  // don't mean one system call per message. A read error is treated as end of file.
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
  // On failure nothing is consumed, so the caller's offsets still point at the start of the field.
  if (!Fill(n)) return false;
  std::memcpy(out, buffer_.data() + pos_, n);
  pos_ += n;
  consumed_ += static_cast<int64_t>(n);
  return true;
}

bool PacketReader::ReadCString(size_t max, std::string* out) {
  // The result of Fill is ignored: the text may end well before `max` near the end of the file.
  // The NUL has to lie within the first `max` bytes, so for a `max` of 36 a name holds at most 35
  // bytes.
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
  uint8_t bytes[pkt::kHeaderSize];
  if (!ReadExact(bytes, sizeof bytes)) {
    // Damage's return value is dropped here; only error() and error_offset() carry the reason.
    Damage(0, "file shorter than a packet header");
    return false;
  }
  const pkt::Header h = pkt::DecodeHeader(bytes);
  if (h.type != pkt::kPacketType) {
    Damage(pkt::kType, "not a type 2 packet");
    return false;
  }
  PacketHeader out;
  out.orig.node = h.orig_node;
  out.dest.node = h.dest_node;
  out.orig.net = h.orig_net;
  out.dest.net = h.dest_net;
  out.password = TextOf(h.password.data(), h.password.size());
  out.product = h.product_low;
  if (pkt::IsType2Plus(h)) {
    out.variant = PacketVariant::kType2Plus;
    out.product = static_cast<uint16_t>(h.product_low | (h.product_high << 8));
    // A zero in the 2+ zone field falls back to the zone field that type 2 writers use.
    out.orig.zone = h.orig_zone != 0 ? h.orig_zone : h.q_orig_zone;
    out.dest.zone = h.dest_zone != 0 ? h.dest_zone : h.q_dest_zone;
    out.orig.point = h.orig_point;
    out.dest.point = h.dest_point;
    // A point packet from a 2+ writer puts kPointNet in the net field and the boss's net in
    // aux_net.
    if (out.orig.point != 0 && out.orig.net == pkt::kPointNet) out.orig.net = h.aux_net;
  } else if (h.baud == pkt::kType22SubVersion) {
    out.variant = PacketVariant::kType22;
    out.orig.point = h.year;
    out.dest.point = h.month;
    out.orig.zone = h.q_orig_zone;
    out.dest.zone = h.q_dest_zone;
  } else {
    out.variant = PacketVariant::kType2;
    out.orig.zone = h.q_orig_zone;
    out.dest.zone = h.q_dest_zone;
  }
  if (out.variant != PacketVariant::kType22) {
    out.year = h.year;
    // The packet stores the month counting from 0.
    out.month = h.month + 1;
    out.day = h.day;
    out.hour = h.hour;
    out.minute = h.minute;
    out.second = h.second;
  }
  *header = std::move(out);
  return true;
}

PacketReader::Result PacketReader::SkipBody(int64_t start) {
  for (;;) {
    const uint8_t* p = buffer_.data() + pos_;
    const void* nul = std::memchr(p, 0, Available());
    if (nul != nullptr) {
      // The NUL is consumed together with the body, so the next Next call starts at the following
      // message.
      size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) + 1;
      pos_ += n;
      consumed_ += static_cast<int64_t>(n);
      error_offset_ = start;
      error_ = "message body too long";
      return Result::kSkipped;
    }
    consumed_ += static_cast<int64_t>(Available());
    // Everything buffered holds no NUL and is dropped whole; Fill(1) then compacts and reads more.
    pos_ = end_;
    if (!Fill(1)) return Damage(consumed_, "packet ends inside a message body");
  }
}

PacketReader::Result PacketReader::Next(PacketMessage* message) {
  int64_t start = consumed_;
  // The type word first: a zero there is the terminator, not a short message header.
  uint8_t h[pkt::kMsgHeaderSize + pkt::kMsgDateSize];
  if (!ReadExact(h, 2)) {
    // No byte left at a clean end of file means the packet ended between messages; a single
    // leftover byte is a torn type word.
    if (Available() == 0 && eof_ && start == consumed_)
      return Damage(start, "packet ends without its terminator");
    return Damage(start, "packet ends inside a message");
  }
  uint16_t type = pkt::GetU16(h);
  if (type == 0) return Result::kEnd;
  if (type != pkt::kMessageType) return Damage(start, "unknown message type");

  // Reads the rest of the fixed header and the date field in one step.
  if (!ReadExact(h + 2, sizeof h - 2)) return Damage(start, "packet ends inside a message header");
  const pkt::MessageHeader mh = pkt::DecodeMessageHeader(h);
  // Filled in place: the line list keeps its room from message to message.
  PacketMessage& m = *message;
  m.offset = start;
  m.orig_node = mh.orig_node;
  m.dest_node = mh.dest_node;
  m.orig_net = mh.orig_net;
  m.dest_net = mh.dest_net;
  m.attributes = mh.attributes;
  m.cost = mh.cost;
  m.date_text = TextOf(h + pkt::kMsgHeaderSize, pkt::kMsgDateSize);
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
    // Nothing new arrived, so the file ended; the offset points just past the buffered bytes.
    if (Available() == have)
      return Damage(consumed_ + static_cast<int64_t>(have), "packet ends inside a message body");
  }
  // Taken again after the loop, since the Fill calls inside it may have moved the buffer.
  const uint8_t* p = buffer_.data() + pos_;
  size_t len = static_cast<size_t>(nul - p);
  // Fills the message's existing line list in place, from the body without its NUL.
  SplitCrLinesOver(std::string_view(reinterpret_cast<const char*>(p), len), &m.lines);
  pos_ += len + 1;
  consumed_ += static_cast<int64_t>(len + 1);
  return Result::kMessage;
}

}  // namespace tv::kernel
