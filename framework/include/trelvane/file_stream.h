// FileStream: a binary file on a POSIX descriptor with a status word instead of exceptions.
// status() is 0 while all is well, else the errno of the last failing operation, or -5 for a text
// record without its 0xFF marker.
#ifndef TRELVANE_FILE_STREAM_H_
#define TRELVANE_FILE_STREAM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trelvane/object_list.h"

namespace tv {

class FileStream : public Object {
 public:
  enum Mode : int32_t { kRead = 0, kWrite = 1, kReadWrite = 2, kCreate = 0x100 };
  static constexpr int16_t kNoTextMarker = -5;

  FileStream(std::string_view name, int32_t mode);
  FileStream(std::string_view name, int32_t mode, int32_t buffer_size);  // size unused
  ~FileStream() override;  // closes
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  void SetError(int16_t code, int16_t info);
  void Flush() {}
  int64_t Position();
  int64_t Size();
  void Read(void* buffer, size_t count);   // a short read at the end is not an error
  size_t last_read() const { return last_read_; }  // bytes the last Read delivered
  std::string ReadText();                  // 0xFF, length, bytes
  void Seek(int64_t position);
  void Truncate();
  void Write(const void* buffer, size_t count);
  void WriteText(std::string_view text);
  void CopyFrom(FileStream& source, int64_t count);  // in 1024-byte blocks

  int16_t status() const { return status_; }
  int16_t error_info() const { return error_info_; }
  bool ok() const { return status_ == 0; }
  int fd() const { return fd_; }

 private:
  int16_t status_ = 0;
  int16_t error_info_ = 0;
  int fd_ = -1;
  size_t last_read_ = 0;
};

}  // namespace tv

#endif  // TRELVANE_FILE_STREAM_H_
