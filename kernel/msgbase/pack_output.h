// The new files of a pack, written in large pieces: bytes gather in memory and go out a megabyte
// at a time.
#ifndef TRELVANE_KERNEL_MSGBASE_PACK_OUTPUT_H_
#define TRELVANE_KERNEL_MSGBASE_PACK_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "trelvane/fd_io.h"

namespace tv::kernel {

class PackOutput {
 public:
  static constexpr size_t kWriteBuffer = size_t{1} << 20;

  // `fd` stays the caller's; `name` is the file's name for its error messages.
  explicit PackOutput(int fd, std::string name = {}) : fd_(fd), name_(std::move(name)) {
    buf_.reserve(kWriteBuffer + kWriteBuffer / 4);
  }
  // false when a write failed.
  bool Add(std::string_view bytes) {
    buf_.append(bytes);
    position_ += bytes.size();
    return buf_.size() < kWriteBuffer || Drain();
  }
  bool Drain() {
    if (buf_.empty()) return true;
    bool ok = files::WriteAll(fd_, buf_.data(), buf_.size()) == 0;
    buf_.clear();
    return ok;
  }
  // Bytes added so far: the offset in the new file of the next one.
  uint64_t position() const { return position_; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
  std::string buf_;
  uint64_t position_ = 0;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_PACK_OUTPUT_H_
