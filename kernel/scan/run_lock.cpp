#include "kernel/scan/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/config.h"
#include "kernel/exit_codes.h"
#include "kernel/fs_ops.h"
#include "kernel/scan/pack_pointers.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

std::string RunLockFile() {
  return StateDirectory() + "/trelvane.lock";
}

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock; the file stays for the next run
}

bool RunLock::Acquire(const std::string& file, bool* busy, std::string* error) {
  *busy = false;
  std::string dir = file.substr(0, file.rfind('/'));
  if (!dir.empty() && !MakeDirs(dir)) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    *error = file + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

int TakeRunLock(RunLock* lock) {
  bool busy = false;
  std::string error;
  if (lock->Acquire(RunLockFile(), &busy, &error)) {
    // Every command that writes the bases comes here first: a pack of a *.MSG base that a kill
    // cut short is finished now, before anything reads that base by number.
    if (!FinishInterruptedPacks()) return kExitIoErr;
    return kExitOk;
  }
  k::Log(busy ? "scan.locked" : "scan.lock.failed", {error});
  return busy ? kExitTempFail : kExitCantCreate;
}

}  // namespace tv::kernel
