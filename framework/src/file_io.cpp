/*
 * Durable file replacement and locked appending on top of the descriptor helpers. AtomicFile
 * writes into a randomly named hidden ".part" file beside the target, keeps the first error in
 * error_ so later calls repeat it, and on Commit optionally fsyncs, closes and renames over the
 * final name, then syncs the folder; Discard or the destructor removes the temporary file when no
 * Commit succeeded. ReplaceFile and CopyFileAtomic drive the Open, Write or CopyFrom, Commit
 * sequence, and CopyFileAtomic reports whether a failure came from the source or the destination.
 * AppendLocked serialises appenders with flock and drops a Ctrl-Z end marker near the end before
 * appending.
 */
#include "trelvane/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "trelvane/fd_io.h"
#include "trelvane/path.h"

namespace tv::files {

namespace {

// copy_file_range asks for 16 of these blocks per call.
constexpr size_t kCopyBlock = 1 << 20;  // read/write fallback block
// Name clashes beyond this many tries make Open give up with EEXIST.
constexpr int kTempNameTries = 64;
// Only the last 128 bytes are searched for a Ctrl-Z end marker.
constexpr size_t kCtrlZWindow = 128;
constexpr char kCtrlZ = 0x1A;

}  // namespace

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // temp_path_ is only set once the temporary file was created, so an empty name means nothing to
  // remove.
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

int AtomicFile::Open(const std::string& final_path, unsigned mode) {
  // Reopening drops any earlier unfinished temporary file and clears the sticky error.
  Discard();
  error_ = 0;
  final_path_ = final_path;
  // The final name must itself be a valid name; the temporary name is short and always is.
  size_t slash = final_path.rfind('/');
  std::string_view last = slash == std::string::npos
                              ? std::string_view(final_path)
                              : std::string_view(final_path).substr(slash + 1);
  // A path ending in '/' names a folder, not a file.
  if (last.empty()) return EISDIR;
  // A 256-byte final name is refused here; the short temporary name would have opened fine and the
  // failure would only show at rename.
  if (last.size() > 255) return ENAMETOOLONG;
  std::string folder = FolderOf(final_path);
  for (int i = 0; i < kTempNameTries; ++i) {
    char name[32];
    // RandomWord gives 16 hex digits after "/.tv-"; O_EXCL below makes a clash fail with EEXIST
    // and the loop tries another word.
    snprintf(name, sizeof name, "/.tv-%016llx.part", static_cast<unsigned long long>(RandomWord()));
    std::string candidate = folder + name;
    int fd =
        open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = candidate;
      return 0;
    }
    // Any other error, such as a missing folder or no permission, ends the attempt at once.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int AtomicFile::Write(std::string_view bytes) {
  // After a failed Commit fd_ is -1 but error_ holds the failure, so later calls repeat it instead
  // of EBADF.
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  // Once a write fails, later writes are skipped and the first error keeps being returned.
  if (error_ == 0) error_ = WriteAll(fd_, bytes.data(), bytes.size());
  return error_;
}

int AtomicFile::CopyFrom(int in, const CopyProgress& progress) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  if (error_ != 0) return error_;
  bool kernel_copy = true;
  uint64_t copied = 0;
  for (;;) {
    if (kernel_copy) {
      // Null offsets make the kernel copy from in's current position and advance both descriptors;
      // n == 0 means the source reached end of file.
      ssize_t n = copy_file_range(in, nullptr, fd_, nullptr, kCopyBlock * 16, 0);
      if (n > 0) {
        copied += static_cast<uint64_t>(n);
        if (progress) progress(copied);
        continue;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These errors are taken to mean the kernel copy is not available for this pair, so copying
      // goes on with read/write from the offset already reached.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF) {
        kernel_copy = false;
        continue;
      }
      error_ = errno;
      return error_;
    }
    // The fallback never returns to the kernel path.
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
      ssize_t n = read(in, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return error_;
      }
      if (n == 0) return 0;
      error_ = WriteAll(fd_, buffer.data(), static_cast<size_t>(n));
      if (error_ != 0) return error_;
      copied += static_cast<uint64_t>(n);
      if (progress) progress(copied);
    }
  }
}

int AtomicFile::Commit(bool sync) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  int result = error_;
  // A sticky earlier error skips the fsync, and the close still runs.
  if (sync && result == 0 && fsync(fd_) != 0) result = errno;
  if (close(fd_) != 0 && result == 0) result = errno;
  // fd_ is cleared whatever close did, so Discard below does not close it again.
  fd_ = -1;
  // rename replaces the target in one step: readers see the old file or the new one, never a mix.
  if (result == 0 && rename(temp_path_.c_str(), final_path_.c_str()) != 0) result = errno;
  if (result != 0) {
    // Discard removes the temporary file but leaves error_, which then records the failure for
    // later calls.
    Discard();
    error_ = result;
    return result;
  }
  // Clearing the temporary name keeps the destructor's Discard from unlinking the file that now
  // sits under the final name.
  temp_path_.clear();
  // The rename lives in the folder: without syncing it a power loss can bring the old file back
  // (a MSGID serial or a duplicate list that goes back means serials repeat). A folder we may
  // not open for reading cannot be synced; the file is in place all the same.
  if (sync) {
    int folder_error = SyncFolder(FolderOf(final_path_));
    // Any other folder error is returned although the rename already took effect.
    if (folder_error != EACCES) result = folder_error;
  }
  error_ = result;
  return result;
}

int ReplaceFile(const std::string& path, std::string_view bytes, bool sync) {
  AtomicFile out;
  int error = out.Open(path);
  if (error == 0) error = out.Write(bytes);
  if (error == 0) error = out.Commit(sync);
  return error;
}

CopyOutcome CopyFileAtomic(const std::string& source, const std::string& destination,
                           const AtomicFile::CopyProgress& progress) {
  CopyOutcome outcome;
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int error = in < 0 ? errno : 0;
  struct stat st {};
  if (in >= 0 && fstat(in, &st) != 0) error = errno;
  // Only regular files are copied; a folder source fails with EINVAL on the source side.
  if (in >= 0 && error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
  if (error != 0) {
    if (in >= 0) close(in);
    outcome.side = CopyOutcome::kSource;
    outcome.error = error;
    return outcome;
  }
  AtomicFile out;
  error = out.Open(destination);
  if (error == 0) error = out.CopyFrom(in, progress);
  if (error == 0) error = out.Commit();
  // The source is closed only now, since CopyFrom read from its descriptor.
  close(in);
  if (error != 0) {
    outcome.side = CopyOutcome::kDestination;
    outcome.error = error;
  }
  return outcome;
}

int AppendLocked(const std::string& path, std::string_view bytes) {
  // Read-write because the Ctrl-Z scan preads the tail; 0666 lets the umask decide a new file's
  // mode.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return EINVAL;
  }
  // flock is advisory: only appenders that also take it are kept apart.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      close(fd);
      return e;
    }
  }
  int error = 0;
  // The end is found after taking the lock, so an earlier writer's append is already counted.
  off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0) error = errno;
  if (error == 0 && length > 0) {
    // A Ctrl-Z near the end marks the end of the text; the new lines go in its place.
    size_t window =
        static_cast<size_t>(length) < kCtrlZWindow ? static_cast<size_t>(length) : kCtrlZWindow;
    char tail[kCtrlZWindow];
    // For a 300-byte file the window reads bytes 172 to 299; for a 50-byte file, all of it.
    ssize_t n = pread(fd, tail, window, length - static_cast<off_t>(window));
    if (n < 0) error = errno;
    if (n > 0) {
      const void* z = memchr(tail, kCtrlZ, static_cast<size_t>(n));
      if (z != nullptr) {
        // The cut lands on the first Ctrl-Z in the window: length 300, window 128, Ctrl-Z at
        // tail[5] truncates to 177.
        off_t cut = length - static_cast<off_t>(window) + (static_cast<const char*>(z) - tail);
        if (ftruncate(fd, cut) != 0) {
          error = errno;
        } else {
          length = cut;
        }
      }
    }
  }
  if (error == 0 && lseek(fd, length, SEEK_SET) < 0) error = errno;
  if (error == 0) {
    error = WriteAll(fd, bytes.data(), bytes.size());
    // On a failed write the file is cut back to length, which after a Ctrl-Z cut is the shortened
    // length, so the marker is not put back.
    if (error != 0 && ftruncate(fd, length) != 0) {
      // Nothing more can be done; the error is reported either way.
    }
  }
  // The lock is released before close; closing the last descriptor would also drop it.
  flock(fd, LOCK_UN);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

int64_t FileSizeOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // -1 marks a file that cannot be opened or stat'ed, while 0 is a real empty file.
  int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  close(fd);
  return size;
}

bool IsPlainFileName(std::string_view name) {
  // Only what could leave the folder or name no file is refused: "a..b.zip" is an ordinary name.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    // Bytes 0x80 and up pass, so names in 8-bit code pages are accepted; only control bytes are
    // refused.
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::string InfFileName(std::string_view file_name, std::string_view inf_name) {
  // Leading dots are skipped and the name is cut at the next dot: "..hidden.txt" gives "hidden",
  // "archive.tar.gz" gives "archive".
  size_t start = file_name.find_first_not_of('.');
  std::string_view rest =
      start == std::string_view::npos ? std::string_view() : file_name.substr(start);
  std::string word(rest.substr(0, rest.find('.')));
  // An inf_name without an extension leaves a bare dot, as in "readme.".
  return word + "." + ExtensionPart(inf_name);
}

bool IsRootDirectory(std::string_view directory) {
  // Only strings made entirely of slashes count, so "/" and "//" do but "" does not.
  return !directory.empty() && directory.find_first_not_of('/') == std::string_view::npos;
}

unsigned ModeUnderUmask(unsigned mode) {
  // umask can only be read by setting it; the process has one thread, so nothing is created with
  // the mask 0 in between.
  mode_t mask = umask(0);
  umask(mask);
  // Masks the way open does: 0666 under 022 gives 0644, and bits above 07777 are dropped.
  return mode & ~static_cast<unsigned>(mask) & 07777u;
}

}  // namespace tv::files
