// Small file helpers the message bases share: which of a base's file names is on the disk, sizes,
// the clock.
#ifndef TRELVANE_KERNEL_MSGBASE_BASE_FILES_H_
#define TRELVANE_KERNEL_MSGBASE_BASE_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdint>
#include <ctime>
#include <string>

namespace tv::kernel::base_files {

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// `base.ext`, or `base.EXT` when only that one exists.
inline std::string PickName(const std::string& base, const char* lower, const char* upper) {
  std::string l = base + lower;
  std::string u = base + upper;
  if (!Exists(l) && Exists(u)) return u;
  return l;
}

// The size of an open file, -1 when it cannot be read.
inline int64_t FileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

// Takes (F_WRLCK, F_RDLCK) or gives back (F_UNLCK) the lock other message base writers take on
// Linux: byte 0 of the file, length 1. As an open-file-description lock, which conflicts with their
// classic fcntl locks and which no other descriptor's close in this process drops; a kernel
// without such locks gets the classic one, and `*ofd` is cleared so later calls go straight there.
// False with errno when the lock is held elsewhere or cannot be taken.
inline bool TryByteLock(int fd, short type, bool* ofd) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (*ofd) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINVAL) return false;
    *ofd = false;
  }
  return fcntl(fd, F_SETLK, &fl) == 0;
}

inline uint32_t Now() {
  return static_cast<uint32_t>(time(nullptr));
}

}  // namespace tv::kernel::base_files

#endif  // TRELVANE_KERNEL_MSGBASE_BASE_FILES_H_
