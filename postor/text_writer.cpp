/*
 * Writes body lines, each ending in CR LF, to a text file through a 64 KiB buffer, appending to an
 * existing file or creating a new one.
 */
#include "postor/text_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "trelvane/fd_io.h"

namespace tv::postor {

namespace {

bool WriteAll(int fd, const char* p, size_t size, int* error) {
  *error = files::WriteAll(fd, p, size);
  return *error == 0;
}

}  // namespace

bool WriteTextFile(const std::string& path, const BodyLines& body, int* error) {
  *error = 0;
  // Creating with truncation is tried only when the file cannot be opened for appending.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  constexpr size_t kBufferSize = 64 * 1024;
  std::string buffer;
  buffer.reserve(kBufferSize);
  bool ok = true;
  int32_t count = body.Count();
  for (int32_t i = 1; i <= count && ok; ++i) {
    std::string_view line = body.Line(i);
    // The buffer is flushed when the next line and its CR LF would pass 64 KiB. A single longer
    // line still goes in whole.
    if (buffer.size() + line.size() + 2 > kBufferSize) {
      ok = WriteAll(fd, buffer.data(), buffer.size(), error);
      buffer.clear();
    }
    buffer.append(line);
    buffer.append("\r\n");
  }
  if (ok) ok = WriteAll(fd, buffer.data(), buffer.size(), error);
  // A close error is reported only when every write succeeded, so the first error is the one kept.
  if (::close(fd) != 0 && ok) {
    *error = errno;
    ok = false;
  }
  return ok;
}

}  // namespace tv::postor
