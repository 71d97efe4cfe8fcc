// One run per configuration: an exclusive flock on StateDir/trelvane.lock, held until the RunLock
// is destroyed (or the process ends, however it ends).
#ifndef TRELVANE_KERNEL_SCAN_RUN_LOCK_H_
#define TRELVANE_KERNEL_SCAN_RUN_LOCK_H_

#include <string>

namespace tv::kernel {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // False when another process holds it (*busy true) or the file cannot be made (*error).
  bool Acquire(const std::string& file, bool* busy, std::string* error);

 private:
  int fd_ = -1;
};

std::string RunLockFile();  // StateDir/trelvane.lock

// Takes the run lock of the configuration for a command that writes the bases: 0 when taken,
// otherwise the command's exit code (75 busy, 73 cannot be made) after the log line.
int TakeRunLock(RunLock* lock);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SCAN_RUN_LOCK_H_
