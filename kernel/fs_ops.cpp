#include "kernel/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/entry_guard.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

const char* FileKindText(mode_t mode) {
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "other";
}

namespace {

// Deeper trees than this are left alone (and the clean fails) rather than risking the stack or
// running out of descriptors.
constexpr int kMaxCleanDepth = 64;

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empties the directory open as `fd` (which this function closes).
bool CleanAt(int fd, int depth) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxCleanDepth) {
        ok = false;
        continue;
      }
      int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !CleanAt(sub, depth + 1)) ok = false;
      if (unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (unlinkat(dirfd(dir), name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool MakeDirs(const std::string& path) {
  return files::MakeDirs(path, 0777) == 0;
}

bool CleanDir(const std::string& dir) {
  if (dir.empty()) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return CleanAt(fd, 0);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // The file system does not know the flag. A link fails with EEXIST when the name is taken; both
  // names lead to the file for a moment, never neither.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) != 0) {
    error = errno;
    unlink(to.c_str());
    return error;
  }
  return 0;
}

int RenameAside(const std::string& path, const std::string& stem, const std::string& extension,
                std::string* target) {
  constexpr int kMaxNumber = 9999;
  int error = 0;
  for (int n = 0; n <= kMaxNumber; ++n) {
    *target = n == 0 ? stem + extension : stem + "." + std::to_string(n) + extension;
    error = RenameNoReplace(path, *target);
    if (error != EEXIST) break;
  }
  return error;
}

bool CheckDir(const std::string& dir) {
  return !dir.empty() && IsDir(dir) && access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace tv::kernel

using namespace tv;          // NOLINT: the framework's text helpers
using namespace tv::kernel;  // NOLINT: the C operations below are thin shells

extern "C" {

// A command that could not be run answers what a shell answers for one it cannot find.
constexpr int32_t kNotExecuted = 127;

int32_t execute(const uint8_t* commandLine) noexcept {
  return Guarded("execute", kNotExecuted, [&] {
    LauncherRecord* record = Run().record;
    std::string cmd(PasView(commandLine));
    if (record == nullptr || record->executeCommand == nullptr) {
      LogWrite("kernel.exec.unavailable", {cmd});
      return kNotExecuted;
    }
    int32_t code = record->executeCommand(commandLine);
    LogWrite("kernel.exec", {cmd, std::to_string(code)});
    return code;
  });
}

uint8_t dirMake(const uint8_t* path) noexcept {
  return Guarded("dirMake", uint8_t{0},
                 [&]() -> uint8_t { return MakeDirs(std::string(PasView(path))) ? 1 : 0; });
}
uint8_t dirClean(const uint8_t* dir) noexcept {
  return Guarded("dirClean", uint8_t{0},
                 [&]() -> uint8_t { return CleanDir(std::string(PasView(dir))) ? 1 : 0; });
}
uint8_t dirCheck(const uint8_t* dir) noexcept {
  return Guarded("dirCheck", uint8_t{0},
                 [&]() -> uint8_t { return CheckDir(std::string(PasView(dir))) ? 1 : 0; });
}

}  // extern "C"
