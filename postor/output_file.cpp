#include "postor/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"

namespace tv::postor {

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t size, int* error) {
  *error = files::WriteAll(fd, reinterpret_cast<const char*>(p), size);
  return *error == 0;
}

// Moves `from` to `to` unless `to` exists. link() then unlink() gives that guarantee on every
// local file system; where hard links are not supported, renameat2 with RENAME_NOREPLACE does.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  int err = errno;
  if (err == EEXIST) return EEXIST;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  err = errno;
#endif
  return err;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& final_path, int* error) {
  size_t slash = final_path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  std::string templ = folder + "." + name + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // mkostemp makes 0600; a packet gets the mode of any file we create, so the umask decides
  // whether the mailer's group may read it (it carries the link's password).
  ::fchmod(fd, files::ModeUnderUmask(0644));
  *error = 0;
  return std::unique_ptr<OutputFile>(new OutputFile(fd, final_path, buf.data()));
}

OutputFile::OutputFile(int fd, std::string final_path, std::string temp_path)
    : fd_(fd), final_path_(std::move(final_path)), temp_path_(std::move(temp_path)) {
  buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
  Abort();
}

void OutputFile::Drain() {
  if (!buffer_.empty() && error_ == 0) WriteAll(fd_.get(), buffer_.data(), buffer_.size(), &error_);
  flushed_ += buffer_.size();
  buffer_.clear();
}

void OutputFile::Write(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size >= kBufferSize) {  // large blocks go straight through
    Drain();
    if (error_ == 0) WriteAll(fd_.get(), p, size, &error_);
    flushed_ += size;
    return;
  }
  if (buffer_.size() + size > kBufferSize) Drain();
  buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::WriteNoNul(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const void* nul = std::memchr(p, '\0', left);
    size_t run = nul == nullptr ? left : static_cast<size_t>(static_cast<const char*>(nul) - p);
    Write(p, run);
    p += run;
    left -= run;
    if (nul != nullptr) {
      Put(' ');
      ++p;
      --left;
    }
  }
}

bool OutputFile::Flush() {
  Drain();
  return error_ == 0;
}

bool OutputFile::RollBack(uint64_t offset) {
  if (!fd_.valid()) return false;
  buffer_.clear();
  if (::ftruncate(fd_.get(), static_cast<off_t>(offset)) != 0 ||
      ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  flushed_ = offset;
  error_ = 0;
  return true;
}

bool OutputFile::Commit() {
  if (!fd_.valid()) return false;
  Drain();
  if (error_ == 0 && ::fsync(fd_.get()) != 0) error_ = errno;
  int closed = fd_.Close();
  if (error_ == 0) error_ = closed;
  if (error_ == 0) error_ = RenameNoReplace(temp_path_, final_path_);
  if (error_ == EEXIST) {
    // The file is complete but its name was taken meanwhile: keep it under the temporary name
    // (the caller logs it) rather than replace someone else's file or lose this one.
    kept_ = true;
    return false;
  }
  if (error_ != 0) {
    ::unlink(temp_path_.c_str());
    return false;
  }
  temp_path_.clear();
  // The new name lives in the folder: sync it too, or a power loss can take the packet's name
  // away again. The packet is in place by now, so a failure here is not reported.
  (void)files::SyncFolder(files::FolderOf(final_path_));
  return true;
}

void OutputFile::Abort() {
  fd_.Reset();
  if (!temp_path_.empty() && !kept_) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace tv::postor
