/*
 * Reads and writes whole byte ranges at file offsets, and caches reads in a window of up to kSize
 * bytes so that many small nearby reads cost one pread. ReadWindow::Read refills the window from
 * the requested offset whenever a read falls outside it. Patch copies the owner's own writes into
 * the cached bytes.
 */
#include "kernel/msgbase/file_window.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

// False with errno set on a failure; a read that meets the end of the file early is false too.
bool Answer(int error) {
  if (error == 0) return true;
  errno = error;
  return false;
}

}  // namespace

std::string ReadSmallFile(const std::string& path, size_t limit) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > limit)
    return std::string();
  // The buffer is sized from fstat and then cut to the bytes actually read, so a file that shrank
  // in between gives the shorter text.
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  if (files::PreadAll(fd.get(), out.data(), out.size(), 0, &got) != 0) return std::string();
  out.resize(got);
  return out;
}

bool ReadAt(int fd, void* buf, size_t size, int64_t offset) {
  size_t got = 0;
  if (!Answer(files::PreadAll(fd, static_cast<char*>(buf), size, offset, &got))) return false;
  // A clean PreadAll is not enough here: fewer bytes than asked means the end of the file came
  // first.
  return got == size;
}

bool WriteAt(int fd, std::string_view bytes, int64_t offset) {
  return Answer(files::PwriteAll(fd, bytes.data(), bytes.size(), offset));
}

bool ReadWindow::Read(int fd, void* buf, size_t size, int64_t offset) {
  // With kSize 262144, any read over 131072 bytes goes straight to the file and leaves the window
  // as it was.
  if (size > kSize / 2) return ReadAt(fd, buf, size, offset);
  // A fresh window has size_ 0, so the first read of one or more bytes always refills.
  if (offset < start_ || offset + static_cast<int64_t>(size) > start_ + int64_t(size_)) {
    if (data_ == nullptr) data_ = std::make_unique_for_overwrite<char[]>(kSize);
    ssize_t n;
    do {
      n = pread(fd, data_.get(), kSize, offset);
    } while (n < 0 && errno == EINTR);
    // A failed pread leaves an empty window, so the next read tries the file again.
    size_ = n < 0 ? 0 : static_cast<size_t>(n);
    start_ = offset;
    // A short fill near the end of the file is kept for later reads that fit inside it.
    if (size_ < size) return false;
  }
  std::memcpy(buf, data_.get() + (offset - start_), size);
  return true;
}

void ReadWindow::Patch(int64_t offset, std::string_view bytes) {
  int64_t end = start_ + static_cast<int64_t>(size_);
  int64_t from = std::max(offset, start_);
  // Only the overlap is copied. For a window at 1000 holding 500 bytes, 10 bytes written at 1495
  // copy 5 bytes into slot 495; the window does not grow past its end.
  int64_t to = std::min(offset + static_cast<int64_t>(bytes.size()), end);
  if (from < to)
    std::memcpy(data_.get() + (from - start_), bytes.data() + (from - offset),
                static_cast<size_t>(to - from));
}

}  // namespace tv::kernel
