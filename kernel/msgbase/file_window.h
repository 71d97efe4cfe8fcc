// File access for the message bases: whole reads and writes at an offset, and a read window that
// serves many small reads from one large pread.
#ifndef TRELVANE_KERNEL_MSGBASE_FILE_WINDOW_H_
#define TRELVANE_KERNEL_MSGBASE_FILE_WINDOW_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tv::kernel {

// The whole of `size` bytes at `offset`; false on an error or at the end of the file.
bool ReadAt(int fd, void* buf, size_t size, int64_t offset);
// All of `bytes` at `offset`; false on an error.
bool WriteAt(int fd, std::string_view bytes, int64_t offset);

// The whole file at `path` when it is at most `limit` bytes long (the buffer sized to the file,
// not to the limit); "" when it is missing, larger, or cannot be read.
std::string ReadSmallFile(const std::string& path, size_t limit);

// Reads through a window of the file: a scan reads the messages in file order, so one large pread
// serves many small reads. The owner patches the window with what it writes itself, and drops it
// whenever someone else may have written.
class ReadWindow {
 public:
  static constexpr size_t kSize = 256 * 1024;

  // `size` bytes at `offset` into buf: from the window when it holds them, else after reading
  // the window afresh from `offset` (a read of more than half the window goes straight to the
  // file). False on an error or past the end of the file.
  bool Read(int fd, void* buf, size_t size, int64_t offset);
  void Drop() {
    size_ = 0;
    start_ = 0;
  }
  // `bytes` were written at `offset`: the part the window holds is brought up to date.
  void Patch(int64_t offset, std::string_view bytes);

 private:
  std::unique_ptr<char[]> data_;  // kSize bytes once used, of which size_ hold the file
  size_t size_ = 0;
  int64_t start_ = 0;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_FILE_WINDOW_H_
