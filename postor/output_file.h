// OutputFile: a file written under a temporary name in its final folder and renamed to the final
// name only by Commit(), so that a reader polling the folder (a mailer picking up packets) never
// sees a half-written file. Writes are buffered; the first failing system call is remembered and
// makes Commit() fail. A file that is destroyed without a successful Commit() is removed.
// Not files::AtomicFile: a packet must never replace a file that took its name meanwhile (the
// rename here refuses to, and keeps the complete file), and a message that failed halfway is cut
// back out of the open file (RollBack).
#ifndef TRELVANE_POSTOR_OUTPUT_FILE_H_
#define TRELVANE_POSTOR_OUTPUT_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/fd_io.h"

namespace tv::postor {

class OutputFile {
 public:
  // Creates "<folder>/.<name>.XXXXXX" beside `final_path`. Null when it cannot be created; then
  // *error holds the errno.
  static std::unique_ptr<OutputFile> Create(const std::string& final_path, int* error);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  void Put(uint8_t byte) {
    if (buffer_.size() == buffer_.capacity()) Drain();
    buffer_.push_back(byte);
  }
  // Writes `bytes` with every NUL byte made a blank (texts inside a packet never hold NUL).
  void WriteNoNul(std::string_view bytes);

  // Sends the buffer to the file; false (and error() set) after any failure so far.
  bool Flush();
  // Bytes written so far, buffered ones included.
  uint64_t offset() const { return flushed_ + buffer_.size(); }
  // Forgets everything after `offset` (which must not lie beyond offset()): the buffer is dropped,
  // the file cut back, the error cleared. False when the file cannot be cut back.
  bool RollBack(uint64_t offset);

  // Flushes, syncs, closes and renames to the final name without replacing a file that appeared
  // there meanwhile. False on any failure; the temporary file is then removed, except when the
  // final name was taken (error() EEXIST): the complete file then stays under temp_path().
  bool Commit();
  // Closes and removes the temporary file.
  void Abort();

  int error() const { return error_; }
  const std::string& final_path() const { return final_path_; }
  const std::string& temp_path() const { return temp_path_; }

 private:
  OutputFile(int fd, std::string final_path, std::string temp_path);
  void Drain();  // writes the buffer out, keeps going after an error only to drop the bytes

  static constexpr size_t kBufferSize = 64 * 1024;
  files::UniqueFd fd_;
  int error_ = 0;
  bool kept_ = false;
  uint64_t flushed_ = 0;
  std::string final_path_;
  std::string temp_path_;
  std::vector<uint8_t> buffer_;
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_OUTPUT_FILE_H_
