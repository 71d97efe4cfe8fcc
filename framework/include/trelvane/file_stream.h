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
  // The buffer size is accepted and not used: every operation goes straight to the file.
  FileStream(std::string_view name, int32_t mode, int32_t buffer_size);
  ~FileStream() override;  // closes
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  void SetError(int16_t code, int16_t info);
  void Flush() {}
  int64_t Position();
  int64_t Size();
  void Read(void* buffer, size_t count);           // a short read at the end is not an error
  size_t last_read() const { return last_read_; }  // bytes the last Read delivered
  // 0xFF, length, bytes. Status -5 and "" when the marker is missing or the record is cut short
  // by the end of the file.
  std::string ReadText();
  void Seek(int64_t position);
  void Truncate();
  void Write(const void* buffer, size_t count);
  void WriteText(std::string_view text);  // cut at 255 bytes; one write for the whole record
  // Copies `count` bytes from the source's position in 1024-byte blocks. Only bytes actually read
  // are written; the copy ends early at the end of the source, at a failing read (the source keeps
  // its status) or at a failing write (this stream keeps its status).
  void CopyFrom(FileStream& source, int64_t count);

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
