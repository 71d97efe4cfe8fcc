#include "kernel/services/msgid_serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "trelvane/file_io.h"
#include "trelvane/text.h"

namespace tv::kernel {
namespace {

constexpr uint32_t kMaxBlock = 65536;
constexpr char kFileName[] = "msgid.serial";

// A clock-based floor for serials: seconds since the epoch, so that a lost state file never
// restarts the numbers from zero. The stored value is always preferred when it is larger.
uint32_t ClockFloor() {
  return static_cast<uint32_t>(std::time(nullptr));
}

// Reads the stored value; a missing file gives 0, an unreadable or damaged one gives false.
bool ReadStored(int fd, uint32_t* value) {
  char buf[64];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n < 0) return false;
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) {
    *value = 0;
    return true;
  }
  return ParseHexLong(text, value);
}

}  // namespace

MsgIdSerials::MsgIdSerials(std::string state_dir)
    : dir_(std::move(state_dir)), path_(dir_ + "/" + kFileName) {}

MsgIdSerials::~MsgIdSerials() {
  Close();
}

std::string MsgIdSerials::Format(uint32_t serial) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", serial);
  return buf;
}

bool MsgIdSerials::Next(uint32_t* serial, int* error) {
  *error = 0;
  if (!have_block_ || next_ == reserved_ + 1 || next_ == 0) {
    if (!Reserve(error)) {
      // Without a state file the numbers still increase within this run.
      uint32_t floor = ClockFloor();
      if (!handed_out_ || next_ < floor) next_ = floor;
      *serial = next_++;
      handed_out_ = true;
      have_block_ = false;
      return false;
    }
  }
  *serial = next_++;
  handed_out_ = true;
  return true;
}

// Takes the lock file, reads the last reserved serial, moves past it and the clock, and stores the
// end of a new block before any of it is used.
bool MsgIdSerials::Reserve(int* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  int lock = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) {
    *error = errno;
    return false;
  }
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  uint32_t stored = 0;
  bool ok = true;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ok = ReadStored(fd, &stored);
    if (!ok) *error = EINVAL;
    ::close(fd);
  } else if (errno != ENOENT) {
    ok = false;
    *error = errno;
  }
  if (ok) {
    uint32_t start = stored + 1;
    if (have_block_ || handed_out_) start = std::max(start, next_);
    start = std::max(start, ClockFloor());
    if (start == 0) start = 1;  // after the very last serial the numbers wrap
    uint32_t end = start + (block_ - 1);
    if (end < start) end = 0xFFFFFFFFu;
    ok = Store(end, error);
    if (ok) {
      next_ = start;
      reserved_ = end;
      have_block_ = true;
      if (block_ < kMaxBlock) block_ *= 2;
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

bool MsgIdSerials::Store(uint32_t value, int* error) {
  *error = files::ReplaceFile(path_, Format(value) + "\n", true);
  return *error == 0;
}

void MsgIdSerials::Close() {
  if (!have_block_ || !handed_out_) return;
  // Give back the unused rest of the block, unless another run reserved beyond it meanwhile.
  int lock = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) {
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    uint32_t stored = 0;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    bool ours = false;
    if (fd >= 0) {
      ours = ReadStored(fd, &stored) && stored == reserved_;
      ::close(fd);
    }
    int error = 0;
    if (ours) Store(next_ - 1, &error);
    ::flock(lock, LOCK_UN);
    ::close(lock);
  }
  have_block_ = false;
}

}  // namespace tv::kernel
