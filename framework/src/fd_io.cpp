/*
 * Thin POSIX descriptor helpers: an owning descriptor wrapper, loops that move a whole buffer
 * despite short transfers and EINTR, random name stems, folder creation, syncing and listing, and
 * creation of brand-new files. Every int-returning helper answers 0 or an errno value instead of
 * leaving errno for the caller. WriteNewFile opens with O_EXCL, hands the descriptor to a fill
 * callback, fsyncs and closes, and unlinks the file on any failure, so no partly written file
 * stays under the name. CopyToNewFile and the string overload of WriteNewFile are built on it.
 */
#include "trelvane/fd_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace tv::files {

void UniqueFd::Reset(int fd) {
  // Resetting to the descriptor already held does not close it, so Reset(get()) keeps it open.
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // The descriptor is dropped even when close fails, so a later Close or the destructor never
  // closes the number twice; the error is still returned.
  int result = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return result;
}

int WriteAll(int fd, const char* p, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write with bytes left would loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int PwriteAll(int fd, const char* p, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    // pwrite leaves the descriptor's offset alone, so the position is advanced here by hand.
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int ReadAll(int fd, char* p, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    ssize_t n = read(fd, p + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file ends the loop without error; *got then holds fewer than size bytes, which
    // callers must check.
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

int PreadAll(int fd, char* p, size_t size, off_t at, size_t* got) {
  *got = 0;
  while (*got < size) {
    // Each retry reads at the starting offset plus what has arrived: with at=8 and 4 bytes already
    // read, the next read starts at 12.
    ssize_t n = pread(fd, p + *got, size - *got, at + static_cast<off_t>(*got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

uint64_t RandomWord() {
  uint64_t value = 0;
  // GRND_NONBLOCK makes the call fail rather than wait when the pool is not ready; a failed or
  // short result falls through to the clock mix.
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
    return value;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The pid is shifted to bit 40 and up and the seconds to bit 20, XORed with the nanoseconds, so
  // different processes or moments give different words.
  return (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(ts.tv_nsec) ^
         (static_cast<uint64_t>(ts.tv_sec) << 20);
}

std::string RandomStem() {
  char buf[16];
  // Only the low 32 bits are printed, so the stem is always exactly 8 hex digits.
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(RandomWord() & 0xffffffffu));
  return buf;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // A name with no slash lies in the current folder and "/x" in the root; otherwise everything
  // before the last slash is kept, so "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// 0 when `path` is a folder, ENOTDIR when it is something else, else the errno of stat.
int FolderState(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return ENOENT;
  // An existing folder returns at once without touching its components.
  if (FolderState(path) == 0) return 0;
  // Each '/' position and the end of the string end a prefix that is created in turn: "/x/y" tries
  // mkdir("/x") then mkdir("/x/y"); starting at 1 skips the leading slash.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (path[at - 1] == '/') continue;  // "a//b" and a trailing '/'
    std::string part = path.substr(0, at);
    // EEXIST is accepted for every prefix, even when the entry is a file; the final FolderState
    // then reports ENOTDIR.
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
  }
  return FolderState(path);
}

int SyncFolder(const std::string& folder) {
  // O_DIRECTORY makes a non-folder fail with ENOTDIR before any fsync.
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  if (fsync(fd.get()) != 0) return errno;
  return fd.Close();
}

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened reads as empty, the same as a folder with no entries.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(d);
  // readdir order is unspecified, so names are sorted bytewise for a stable result.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadUpTo(const std::string& path, size_t limit) {
  // O_NONBLOCK and O_NOCTTY keep a FIFO or terminal at the path from blocking the open or becoming
  // the controlling terminal.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return {};
  std::string text(limit, '\0');
  size_t got = 0;
  // A read error yields an empty string, the same as a missing file; at most limit bytes come
  // back.
  if (ReadAll(fd.get(), text.data(), text.size(), &got) != 0) got = 0;
  text.resize(got);
  return text;
}

int WriteNewFile(const std::string& path, const std::function<int(int fd)>& fill, unsigned mode) {
  UniqueFd out(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!out.valid()) return errno;
  int e = fill(out.get());
  if (e == 0 && fsync(out.get()) != 0) e = errno;
  // The close error only counts when nothing failed earlier, so the first error wins.
  if (int c = out.Close(); e == 0) e = c;
  if (e != 0) unlink(path.c_str());
  return e;
}

int WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  return WriteNewFile(
      path, [bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, mode);
}

int CopyToNewFile(const std::string& from, const std::string& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return errno;
  // The source stays owned by in until this function returns; 64 KiB blocks are copied until a
  // read returns nothing.
  return WriteNewFile(to, [&in](int out) {
    std::vector<char> buf(1 << 16);
    while (true) {
      size_t got = 0;
      if (int e = ReadAll(in.get(), buf.data(), buf.size(), &got); e != 0) return e;
      if (got == 0) return 0;
      if (int e = WriteAll(out, buf.data(), got); e != 0) return e;
    }
  });
}

}  // namespace tv::files
