#include "kernel/msgbase/file_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tv::kernel {

namespace {

// Repeats a positioned read or write until all `size` bytes are done; false on an error or when
// nothing more moves (the end of the file for a read).
template <typename Byte, typename Call>
bool AllAt(Call call, Byte* p, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = call(p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

bool ReadAt(int fd, void* buf, size_t size, int64_t offset) {
  auto read = [fd](char* p, size_t n, int64_t at) { return pread(fd, p, n, at); };
  return AllAt(read, static_cast<char*>(buf), size, offset);
}

bool WriteAt(int fd, std::string_view bytes, int64_t offset) {
  auto write = [fd](const char* p, size_t n, int64_t at) { return pwrite(fd, p, n, at); };
  return AllAt(write, bytes.data(), bytes.size(), offset);
}

bool ReadWindow::Read(int fd, void* buf, size_t size, int64_t offset) {
  if (size > kSize / 2) return ReadAt(fd, buf, size, offset);
  if (offset < start_ || offset + static_cast<int64_t>(size) > start_ + int64_t(size_)) {
    if (data_ == nullptr) data_ = std::make_unique_for_overwrite<char[]>(kSize);
    ssize_t n;
    do {
      n = pread(fd, data_.get(), kSize, offset);
    } while (n < 0 && errno == EINTR);
    size_ = n < 0 ? 0 : static_cast<size_t>(n);
    start_ = offset;
    if (size_ < size) return false;
  }
  std::memcpy(buf, data_.get() + (offset - start_), size);
  return true;
}

void ReadWindow::Patch(int64_t offset, std::string_view bytes) {
  int64_t end = start_ + static_cast<int64_t>(size_);
  int64_t from = std::max(offset, start_);
  int64_t to = std::min(offset + static_cast<int64_t>(bytes.size()), end);
  if (from < to)
    std::memcpy(data_.get() + (from - start_), bytes.data() + (from - offset),
                static_cast<size_t>(to - from));
}

}  // namespace tv::kernel
