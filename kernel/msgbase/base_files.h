// Small file helpers the message bases share: which of a base's file names is on the disk, sizes,
// the clock.
#ifndef TRELVANE_KERNEL_MSGBASE_BASE_FILES_H_
#define TRELVANE_KERNEL_MSGBASE_BASE_FILES_H_

#include <sys/stat.h>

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

inline uint32_t Now() {
  return static_cast<uint32_t>(time(nullptr));
}

}  // namespace tv::kernel::base_files

#endif  // TRELVANE_KERNEL_MSGBASE_BASE_FILES_H_
