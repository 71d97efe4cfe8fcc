// Reading FidoNet packets (types 2, 2+ and 2.2) message by message, with bounded memory. Damage is
// reported with the file offset where the reader stopped; what came before it stays usable.
#ifndef TRELVANE_KERNEL_PACKET_PACKET_READER_H_
#define TRELVANE_KERNEL_PACKET_PACKET_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "trelvane/address.h"

namespace tv::kernel {

enum class PacketVariant { kType2, kType2Plus, kType22 };

struct PacketHeader {
  PacketVariant variant = PacketVariant::kType2;
  FtnAddress orig, dest;
  std::string password;  // up to 8 bytes, NULs trimmed, as written
  uint16_t product = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 1-12; 0 for 2.2
};

// Filled by PacketReader::Next; on damage it holds what was read before.
struct PacketMessage {
  int64_t offset = 0;  // where the packed message starts in the file
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attributes = 0, cost = 0;
  std::string date_text, to_name, from_name, subject;
  // The body split into lines at CR (LF bytes dropped, 0x8D kept: it is a CP866 letter).
  std::vector<std::string> lines;
};

// Reads from a file descriptor through its own buffer; the caller keeps the descriptor open.
class PacketReader {
 public:
  // kSkipped: a message too large to take was passed over whole (error() and error_offset(), its
  // start, tell which); the next call reads the message after it.
  enum class Result { kMessage, kEnd, kDamaged, kSkipped };
  // The largest message body taken; a longer one is skipped.
  static constexpr size_t kMaxBody = 4u << 20;

  explicit PacketReader(int fd);

  // Reads and checks the 58-byte header; false (with error() set) for a file that is not a
  // type 2 family packet.
  bool ReadHeader(PacketHeader* header);
  // The next message; kEnd at the terminator (or at a clean end of file right after a message,
  // which is reported as damage because the terminator is missing).
  Result Next(PacketMessage* message);

  const std::string& error() const { return error_; }
  int64_t error_offset() const { return error_offset_; }
  int64_t offset() const { return consumed_; }

 private:
  bool Fill(size_t need);  // at least `need` bytes buffered, unless the file ends
  size_t Available() const { return end_ - pos_; }
  bool ReadExact(void* out, size_t n);
  // A NUL-terminated text of at most `max` bytes with its NUL; false when none is found.
  bool ReadCString(size_t max, std::string* out);
  Result Damage(int64_t offset, std::string reason);
  // Reads past the rest of a body that is too long, up to and with its NUL, without keeping it.
  Result SkipBody(int64_t start);

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
  int64_t consumed_ = 0;  // file offset of buffer_[pos_]
  bool eof_ = false;
  std::string error_;
  int64_t error_offset_ = -1;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_PACKET_PACKET_READER_H_
