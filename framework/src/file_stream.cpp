#include "trelvane/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "trelvane/fd_io.h"

namespace tv {

namespace {

constexpr uint8_t kTextMarker = 0xFF;
constexpr size_t kCopyBlock = 1024;

int16_t ErrnoStatus() {
  return static_cast<int16_t>(errno != 0 ? errno : EIO);
}

}  // namespace

FileStream::FileStream(std::string_view name, int32_t mode) {
  int flags = 0;
  switch (mode) {
    case kRead:
      flags = O_RDONLY;
      break;
    case kWrite:
      flags = O_WRONLY;
      break;
    case kReadWrite:
      flags = O_RDWR;
      break;
    case kCreate:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    default:
      return;  // no such mode: nothing is opened and the status stays 0
  }
  if (name.find('\0') != std::string_view::npos) {
    status_ = ENOENT;
    return;
  }
  const std::string path(name);
  do {
    fd_ = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    status_ = ErrnoStatus();
    return;
  }
  Seek(0);
}

FileStream::FileStream(std::string_view name, int32_t mode, int32_t /*buffer_size*/)
    : FileStream(name, mode) {}

FileStream::~FileStream() {
  if (fd_ >= 0) close(fd_);
}

void FileStream::SetError(int16_t code, int16_t info) {
  status_ = code;
  error_info_ = info;
}

int64_t FileStream::Position() {
  off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) {
    status_ = ErrnoStatus();
    return 0;
  }
  status_ = 0;
  return position;
}

int64_t FileStream::Size() {
  off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) {
    status_ = ErrnoStatus();
    return 0;
  }
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    status_ = ErrnoStatus();
    return 0;
  }
  if (lseek(fd_, position, SEEK_SET) < 0) {
    status_ = ErrnoStatus();
    return end;
  }
  status_ = 0;
  return end;
}

void FileStream::Read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  last_read_ = 0;
  while (last_read_ < count) {
    ssize_t n = read(fd_, out + last_read_, count - last_read_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status_ = ErrnoStatus();
      return;
    }
    if (n == 0) break;  // the end of the file: not an error, the rest of the buffer is untouched
    last_read_ += static_cast<size_t>(n);
  }
  status_ = 0;
}

std::string FileStream::ReadText() {
  uint8_t head[2] = {0, 0};
  Read(head, 1);
  if (!ok()) return std::string();
  if (last_read_ != 1 || head[0] != kTextMarker) {
    status_ = kNoTextMarker;
    return std::string();
  }
  Read(head + 1, 1);
  if (!ok()) return std::string();
  std::string text(head[1], '\0');
  if (last_read_ == 1 && head[1] != 0) Read(text.data(), text.size());
  if (!ok()) return std::string();
  // A record cut short by the end of the file is as unusable as one without its marker.
  if (last_read_ != (head[1] != 0 ? text.size() : 1)) {
    status_ = kNoTextMarker;
    return std::string();
  }
  return text;
}

void FileStream::Seek(int64_t position) {
  if (lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    status_ = ErrnoStatus();
    return;
  }
  status_ = 0;
}

void FileStream::Truncate() {
  off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0 || ftruncate(fd_, position) != 0) {
    status_ = ErrnoStatus();
    return;
  }
  status_ = 0;
}

void FileStream::Write(const void* buffer, size_t count) {
  status_ = static_cast<int16_t>(files::WriteAll(fd_, static_cast<const char*>(buffer), count));
}

void FileStream::WriteText(std::string_view text) {
  // One write for the whole record, so a failure of its first part cannot be hidden by a later
  // success. Longer texts are cut at 255 bytes, the most a length byte can say.
  const size_t n = text.size() > 255 ? 255 : text.size();
  uint8_t record[257];
  record[0] = kTextMarker;
  record[1] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) record[2 + i] = static_cast<uint8_t>(text[i]);
  Write(record, n + 2);
}

void FileStream::CopyFrom(FileStream& source, int64_t count) {
  // Only the bytes actually read are written, and the copy ends at the end of the source or at
  // the first failure; the failing stream keeps its status.
  uint8_t buffer[kCopyBlock];
  while (count > 0) {
    const size_t n =
        count < static_cast<int64_t>(kCopyBlock) ? static_cast<size_t>(count) : kCopyBlock;
    source.Read(buffer, n);
    if (!source.ok() || source.last_read() == 0) return;
    Write(buffer, source.last_read());
    if (!ok()) return;
    if (source.last_read() < n) return;
    count -= static_cast<int64_t>(n);
  }
}

}  // namespace tv
