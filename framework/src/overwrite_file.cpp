#include "trelvane/overwrite_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "trelvane/fd_io.h"

namespace tv::files {

namespace {

// The kernel's own limit on symlinks followed while resolving one name.
constexpr int kMaxSymlinks = 40;
constexpr int kTempNameTries = 64;

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RealPath(const std::string& path, std::string* real) {
  std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
  if (r == nullptr) return errno;
  *real = r.get();
  return 0;
}

// Where open(path, O_CREAT) would write: the real path of an existing file, else the real folder
// and the name it would create there (the end of a dangling symlink included). *exists tells which
// and *st describes the existing file.
int Resolve(std::string path, std::string* real, struct stat* st, bool* exists) {
  for (int hops = 0; hops <= kMaxSymlinks; ++hops) {
    int error = RealPath(path, real);
    if (error == 0) {
      *exists = true;
      return stat(real->c_str(), st) == 0 ? 0 : errno;
    }
    if (error != ENOENT) return error;
    // Either the name is missing, or it is a symlink whose end is missing.
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n < 0) return errno;
      target[n] = '\0';
      path = target[0] == '/' ? std::string(target) : FolderOf(path) + "/" + target;
      continue;
    }
    std::string name = NameOf(path);
    if (name.empty()) return EISDIR;  // "folder/" that does not exist: open(O_CREAT) says so
    std::string folder;
    if (int e = RealPath(FolderOf(path), &folder); e != 0) return e;
    *real = folder == "/" ? "/" + name : folder + "/" + name;
    *exists = false;
    return 0;
  }
  return ELOOP;
}

// Whether renaming over `st` (the file) in `folder_path` would be refused: a sticky folder lets
// only the file's owner, the folder's owner or a privileged process replace the file.
bool StickyBlocksRename(const std::string& folder_path, const struct stat& st) {
  struct stat folder {};
  if (stat(folder_path.c_str(), &folder) != 0) return true;
  if ((folder.st_mode & S_ISVTX) == 0) return false;
  uid_t me = geteuid();
  return me != 0 && me != st.st_uid && me != folder.st_uid;
}

}  // namespace

OverwriteFile::~OverwriteFile() {
  Discard();
}

void OverwriteFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

int OverwriteFile::OpenInPlace(const std::string& real_path) {
  int fd = open(real_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  fd_ = fd;
  final_path_ = real_path;
  return 0;
}

int OverwriteFile::Open(const std::string& path) {
  Discard();
  error_ = 0;
  final_path_.clear();
  if (path.empty()) return ENOENT;
  std::string real;
  struct stat st {};
  bool exists = false;
  if (int e = Resolve(path, &real, &st, &exists); e != 0) return e;
  std::string folder = FolderOf(real);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // The permission open() would check, with the effective ids as open() uses them.
    if (faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || StickyBlocksRename(folder, st))
      return OpenInPlace(real);
  } else if (NameOf(real).size() > NAME_MAX) {
    return ENAMETOOLONG;
  }

  int error = EEXIST;
  for (int i = 0; i < kTempNameTries && error == EEXIST; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/.tv-%016llx.part", static_cast<unsigned long long>(RandomWord()));
    std::string candidate = folder == "/" ? std::string(name) : folder + name;
    // 0666 lets the umask decide the mode of a new file, as open() would.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    fd_ = fd;
    temp_path_ = candidate;
    error = 0;
  }
  if (error == 0 && exists) {
    // Owner and group first: changing them clears the set-id bits that fchmod then restores.
    struct stat temp {};
    if (fstat(fd_, &temp) != 0) {
      error = errno;
    } else if ((temp.st_uid != st.st_uid || temp.st_gid != st.st_gid) &&
               fchown(fd_, st.st_uid, st.st_gid) != 0) {
      error = errno;
    }
    if (error == 0 && fchmod(fd_, st.st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) {
    final_path_ = real;
    return 0;
  }
  Discard();
  // The file is writable (checked above), but the folder is not, or its owner or group cannot be
  // given back: write it where it is, as a plain open would. Any other failure (a full disk ...)
  // leaves the old file alone.
  if (exists && (error == EACCES || error == EPERM)) return OpenInPlace(real);
  return error;
}

int OverwriteFile::Write(std::string_view bytes) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  if (error_ == 0) error_ = WriteAll(fd_, bytes.data(), bytes.size());
  return error_;
}

int OverwriteFile::Commit(bool sync) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  int result = error_;
  if (sync && result == 0 && fsync(fd_) != 0) result = errno;
  if (close(fd_) != 0 && result == 0) result = errno;
  fd_ = -1;
  if (!temp_path_.empty()) {
    if (result == 0 && rename(temp_path_.c_str(), final_path_.c_str()) != 0) result = errno;
    if (result == 0) temp_path_.clear();
  }
  Discard();
  error_ = result;
  return result;
}

}  // namespace tv::files
