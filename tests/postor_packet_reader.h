// A small packet reader for the tests, written from the published packet layout (byte offsets of
// the 58-byte type 2+ header and the packed message), independent of postor's writer.
#ifndef TRELVANE_TESTS_POSTOR_PACKET_READER_H_
#define TRELVANE_TESTS_POSTOR_PACKET_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::test {

struct ReadPacketHeader {
  unsigned orig_node, dest_node, year, month, day, hour, minute, second, baud, type;
  unsigned orig_net, dest_net, product_low, rev_major;
  std::string password;  // all 8 bytes, NULs included
  unsigned qorig_zone, qdest_zone, aux_net, cw_copy, product_high, rev_minor, cw;
  unsigned orig_zone, dest_zone, orig_point, dest_point;
  uint32_t product_data;
};

struct ReadMessage {
  size_t offset = 0;  // of the message type word
  unsigned type, orig_node, dest_node, orig_net, dest_net, attr, cost;
  std::string date, to, from, subject;
  std::vector<std::string> lines;  // text split at CR
};

struct ReadPacket {
  bool ok = false;
  std::string error;
  ReadPacketHeader header{};
  std::vector<ReadMessage> messages;
  bool terminated = false;  // the two-byte 0x0000 ended the messages
  size_t trailing = 0;      // bytes after the terminator
};

// Little-endian: the byte at `off` is the low half, so bytes 0x0F 0x27 give 0x270F = 9999. Callers
// must keep `off + 1` inside `b`.
inline unsigned U16At(std::string_view b, size_t off) {
  return static_cast<unsigned>(static_cast<uint8_t>(b[off])) |
         (static_cast<unsigned>(static_cast<uint8_t>(b[off + 1])) << 8);
}

// On failure `error` names the cause, and `messages` keeps what was parsed before it. `ok` is set
// only when the 0x0000 terminator is reached.
inline ReadPacket ParsePacket(std::string_view b) {
  ReadPacket p;
  // Every header read below ends by offset 0x39 (57), so these 58 bytes are all it needs.
  if (b.size() < 58) {
    p.error = "short header";
    return p;
  }
  ReadPacketHeader& h = p.header;
  h.orig_node = U16At(b, 0x00);
  h.dest_node = U16At(b, 0x02);
  h.year = U16At(b, 0x04);
  h.month = U16At(b, 0x06);
  h.day = U16At(b, 0x08);
  h.hour = U16At(b, 0x0A);
  h.minute = U16At(b, 0x0C);
  h.second = U16At(b, 0x0E);
  h.baud = U16At(b, 0x10);
  h.type = U16At(b, 0x12);
  h.orig_net = U16At(b, 0x14);
  h.dest_net = U16At(b, 0x16);
  h.product_low = static_cast<uint8_t>(b[0x18]);
  h.rev_major = static_cast<uint8_t>(b[0x19]);
  h.password = std::string(b.substr(0x1A, 8));
  h.qorig_zone = U16At(b, 0x22);
  h.qdest_zone = U16At(b, 0x24);
  h.aux_net = U16At(b, 0x26);
  h.cw_copy = U16At(b, 0x28);
  h.product_high = static_cast<uint8_t>(b[0x2A]);
  h.rev_minor = static_cast<uint8_t>(b[0x2B]);
  h.cw = U16At(b, 0x2C);
  h.orig_zone = U16At(b, 0x2E);
  h.dest_zone = U16At(b, 0x30);
  h.orig_point = U16At(b, 0x32);
  h.dest_point = U16At(b, 0x34);
  // The 32-bit product data is two words: the one at 0x36 is the low half, the one at 0x38 the
  // high half.
  h.product_data = U16At(b, 0x36) | (static_cast<uint32_t>(U16At(b, 0x38)) << 16);

  size_t pos = 58;
  // Reads a NUL-terminated string at `pos` and then moves `pos` past the NUL. It fails without a
  // NUL, or when the text before it is longer than `limit`, so a `limit` of 35 allows 35
  // characters plus the NUL.
  auto cstr = [&](size_t limit, std::string* out) {
    size_t end = b.find('\0', pos);
    if (end == std::string_view::npos || end - pos > limit) return false;
    *out = std::string(b.substr(pos, end - pos));
    pos = end + 1;
    return true;
  };
  for (;;) {
    // At least the two-byte type word must remain. A packet that just ends, with no terminator, is
    // an error.
    if (pos + 2 > b.size()) {
      p.error = "no terminator";
      return p;
    }
    unsigned type = U16At(b, pos);
    if (type == 0) {
      p.terminated = true;
      // For example, a 100-byte packet with its terminator at 96 has 100 - 96 - 2 = 2 trailing
      // bytes.
      p.trailing = b.size() - pos - 2;
      break;
    }
    // Only type 2 is accepted, and the 14 bytes of fixed fields plus the 20-byte date must all be
    // present before any of them is read.
    if (type != 2 || pos + 14 + 20 > b.size()) {
      p.error = "bad message at " + std::to_string(pos);
      return p;
    }
    ReadMessage m;
    m.offset = pos;
    m.type = type;
    m.orig_node = U16At(b, pos + 2);
    m.dest_node = U16At(b, pos + 4);
    m.orig_net = U16At(b, pos + 6);
    m.dest_net = U16At(b, pos + 8);
    m.attr = U16At(b, pos + 10);
    m.cost = U16At(b, pos + 12);
    pos += 14;
    // The date is a fixed 20-byte field: 19 characters and a NUL.
    std::string_view date = b.substr(pos, 20);
    // The date text stops at the first NUL. When there is none, `find` yields npos and all 20
    // bytes are kept.
    m.date = std::string(date.substr(0, date.find('\0')));
    if (date[19] != '\0') {
      p.error = "date not NUL-terminated at " + std::to_string(pos);
      return p;
    }
    pos += 20;
    std::string text;
    // The text's limit is the whole packet size, so in effect only a missing NUL fails it. The
    // `||` chain stops at the first string that fails.
    if (!cstr(35, &m.to) || !cstr(35, &m.from) || !cstr(71, &m.subject) || !cstr(b.size(), &text)) {
      p.error = "bad strings in message at " + std::to_string(m.offset);
      return p;
    }
    // A final CR adds no empty line, and empty text gives no lines. "a\r\rb" gives "a", "" and
    // "b".
    size_t start = 0;
    while (start < text.size()) {
      size_t cr = text.find('\r', start);
      if (cr == std::string::npos) cr = text.size();
      m.lines.push_back(text.substr(start, cr - start));
      start = cr + 1;
    }
    p.messages.push_back(std::move(m));
  }
  p.ok = true;
  return p;
}

}  // namespace tv::test

#endif  // TRELVANE_TESTS_POSTOR_PACKET_READER_H_
