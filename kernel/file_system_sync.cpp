/*
 * Keeps one open descriptor per watched file system, found by device number, and runs syncfs on
 * each. Sync stops at the first failure.
 */
#include "kernel/file_system_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tv::kernel {

int FileSystemSync::Watch(const std::string& path) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  // Paths on the same device share one entry, so Sync names the first path watched there.
  for (const System& s : systems_)
    if (s.device == st.st_dev) return 0;
  System s;
  s.device = st.st_dev;
  s.path = path;
  s.fd = std::make_shared<files::UniqueFd>(std::move(fd));
  systems_.push_back(std::move(s));
  return 0;
}

int FileSystemSync::Sync(std::string* which) const {
  for (const System& s : systems_) {
    if (syncfs(s.fd->get()) != 0) {
      *which = s.path;
      return errno;
    }
  }
  return 0;
}

}  // namespace tv::kernel
