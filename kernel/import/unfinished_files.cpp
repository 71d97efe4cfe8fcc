/*
 * Decides whether an inbound packet or bundle is left for a later run. LeaveUnfinished opens the
 * file and asks PacketEndsWhole or ArchiveEndsWhole whether its bytes reach the end that its
 * format declares. Only for a file that does not reach that end does it look at the file's age and
 * at locks held by other processes. The format checks read just the head or the tail through
 * ReadAt, which fails unless every requested byte comes back, so a short read counts as not whole.
 */
#include "kernel/import/unfinished_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/packet_format.h"

namespace tv::kernel {

namespace {

off_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

bool ReadAt(int fd, off_t at, size_t count, std::string* out) {
  out->assign(count, '\0');
  size_t got = 0;
  return at >= 0 && files::PreadAll(fd, out->data(), count, at, &got) == 0 && got == count;
}

uint64_t Le(std::string_view bytes) {
  uint64_t v = 0;
  // Reads little-endian by walking from the last byte to the first, so the bytes 0x16 0x00 give
  // 22.
  for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<uint8_t>(bytes[i]);
  return v;
}

// The end of central directory record (22 bytes and its comment) ends the file.
bool ZipEndsWhole(int fd, off_t size) {
  constexpr off_t kRecord = 22, kMaxComment = 0xFFFF;
  if (size < kRecord) return false;
  off_t from = std::max<off_t>(0, size - kRecord - kMaxComment);
  std::string tail;
  if (!ReadAt(fd, from, static_cast<size_t>(size - from), &tail)) return false;
  // Scans backward from the last offset where a 22-byte record still fits, so the record nearest
  // the end is tried first. A signature match counts only when the comment length stored at offset
  // 20 of the record makes the record end exactly at the end of the file.
  for (size_t at = tail.size() - kRecord + 1; at-- > 0;) {
    if (tail.compare(at, 4, "PK\x05\x06") != 0) continue;
    if (at + kRecord + Le(std::string_view(tail).substr(at + 20, 2)) == tail.size()) return true;
  }
  return false;
}

bool ArjEndsWhole(int fd, off_t size) {
  std::string tail;
  return size >= 4 && ReadAt(fd, size - 4, 4, &tail) && tail == std::string("\x60\xEA\0\0", 4);
}

// The start header (written last) names the offset and size of the header after the data.
bool SevenZipEndsWhole(int fd, off_t size) {
  constexpr uint64_t kStart = 32;
  std::string head;
  if (size < static_cast<off_t>(kStart) || !ReadAt(fd, 0, kStart, &head)) return false;
  uint64_t offset = Le(std::string_view(head).substr(12, 8));
  uint64_t length = Le(std::string_view(head).substr(20, 8));
  // The bounds on offset and length keep the sum below overflow, and a zero length counts as not
  // whole.
  if (length == 0 || offset > UINT64_MAX / 2 || length > UINT64_MAX / 4) return false;
  return kStart + offset + length <= static_cast<uint64_t>(size);
}

}  // namespace

bool PacketEndsWhole(int fd) {
  off_t size = SizeOf(fd);
  std::string end;
  return size >= static_cast<off_t>(pkt::kHeaderSize + 2) && ReadAt(fd, size - 2, 2, &end) &&
         end[0] == 0 && end[1] == 0;
}

bool ArchiveEndsWhole(int fd) {
  off_t size = SizeOf(fd);
  if (size <= 0) return false;
  std::string head;
  if (!ReadAt(fd, 0, static_cast<size_t>(std::min<off_t>(size, 6)), &head)) return false;
  if (head.compare(0, 4, "PK\x03\x04") == 0) return ZipEndsWhole(fd, size);
  if (head.compare(0, 2, "\x60\xEA") == 0) return ArjEndsWhole(fd, size);
  if (head == std::string("7z\xBC\xAF\x27\x1C", 6)) return SevenZipEndsWhole(fd, size);
  return size > 6;  // too short to tell what it is: still coming
}

bool LockedByAnother(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  // F_GETLK reports an fcntl lock held by another process. flock locks are separate from fcntl
  // locks, so a shared non-blocking flock is also tried and released at once when it succeeds.
  if (fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK) return true;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  (void)flock(fd, LOCK_UN);
  return false;
}

bool LeaveUnfinished(const std::string& path, FileKind kind, std::time_t now) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  bool whole = kind == FileKind::kPacket ? PacketEndsWhole(fd.get()) : ArchiveEndsWhole(fd.get());
  if (whole) return false;
  std::time_t age = now - st.st_mtime;
  bool locked = LockedByAnother(fd.get());
  if (!locked && age >= kStillWritingFor) return false;
  k::Log("import.file.unfinished", {path, std::to_string(age), locked ? "locked" : "recent"});
  return true;
}

}  // namespace tv::kernel
