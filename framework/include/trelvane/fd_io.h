// The small POSIX pieces under the framework's file helpers, shared by the kernel, the launcher and
// the plug-ins: a descriptor that closes itself, whole reads and writes (plain and positioned), the
// random part of temporary names, the folder part of a path, making and syncing folders. Failures
// come back as errno values.
#ifndef TRELVANE_FD_IO_H_
#define TRELVANE_FD_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::files {

// Owns one descriptor and closes it when it goes; -1 is "none". Close() answers close()'s errno,
// for writers that must know whether the last bytes reached the file.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (its error is lost) and holds `fd`.
  void Reset(int fd = -1);
  // Closes the one held; 0 or the errno of close (0 when none is held).
  int Close();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes at `p` to `fd`, going on after EINTR and short writes. 0 or the errno
// of the failing write; a write that takes nothing is EIO, so the loop always ends.
int WriteAll(int fd, const char* p, size_t size);
// The same at file offset `at` (pwrite); the descriptor's own offset stays where it was.
int PwriteAll(int fd, const char* p, size_t size, off_t at);

// Reads up to `size` bytes into `p`, going on after EINTR and short reads until `size` bytes or
// the end of the file; `*got` is the count read (also on failure). 0 or errno.
int ReadAll(int fd, char* p, size_t size, size_t* got);
// The same from file offset `at` (pread).
int PreadAll(int fd, char* p, size_t size, off_t at, size_t* got);

// 64 random bits for a temporary name (getrandom, else the clock and the process id).
uint64_t RandomWord();
// Eight lower-case hex digits of RandomWord: the stem of a new file's name.
std::string RandomStem();

// The folder part of `path`: "." when it has no '/', "/" for a name right below the root.
std::string FolderOf(const std::string& path);

// Makes the folder `path` and every missing folder above it (mode as given to mkdir, under the
// umask). 0 when `path` is a folder afterwards, else the errno (ENOTDIR when a part is a file,
// ENOENT for an empty path).
int MakeDirs(const std::string& path, unsigned mode = 0777);

// Puts the folder's entries on the disk (fsync of the folder), so that a rename or a new name in
// it survives a power loss. 0 or errno.
int SyncFolder(const std::string& folder);

// The names in a folder but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> NamesInFolder(const std::string& folder);

// At most `limit` bytes of the file at `path` (opened without waiting on a FIFO or taking a
// terminal); "" when it cannot be read.
std::string ReadUpTo(const std::string& path, size_t limit);

// Makes the new file `path` (O_EXCL: never over anything, `mode` under the umask), lets `fill`
// write it through the descriptor (0 or errno), and puts it on the disk: fsync, then close with
// its error checked. A file that was not written whole is removed again. 0 or errno. The folder's
// entry is not synced: a caller that renames the file into place syncs the folder after that.
// Files other programs take (the mailer, a sysop's group) are made 0666 and left to the umask.
int WriteNewFile(const std::string& path, const std::function<int(int fd)>& fill,
                 unsigned mode = 0644);
// The same with `bytes` as the content.
int WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Copies the file `from` into a new file `to` as WriteNewFile writes it. 0 or errno.
int CopyToNewFile(const std::string& from, const std::string& to);

}  // namespace tv::files

#endif  // TRELVANE_FD_IO_H_
