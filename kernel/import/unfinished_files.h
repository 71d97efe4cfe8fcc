// Files in the inbound that a mailer may still be writing. Some mailers write a received file in
// place under its final name; a packet or bundle read while it grows would be tossed in part and
// then set aside, and the writer would finish a file nobody reads again. A file that does not end
// where its format says it ends is left for the next run when it changed a short while ago or
// another process holds a lock on it; an old one is handled as it is (what is whole is tossed,
// the rest set aside).
#ifndef TRELVANE_KERNEL_IMPORT_UNFINISHED_FILES_H_
#define TRELVANE_KERNEL_IMPORT_UNFINISHED_FILES_H_

#include <ctime>
#include <string>

namespace tv::kernel {

// A file that does not end whole and changed less than this long ago may still be written.
inline constexpr std::time_t kStillWritingFor = 10 * 60;

// Ends as a packet does: a whole header, then the two zero bytes of the terminator.
bool PacketEndsWhole(int fd);
// Ends where its archive format says (ZIP: the end of central directory record; ARJ: the end
// header; 7z: past the header the start header points to). Formats we cannot tell count as
// whole, unless the file is empty.
bool ArchiveEndsWhole(int fd);
// Another process holds a lock (fcntl or flock) on the file.
bool LockedByAnother(int fd);

enum class FileKind { kPacket, kBundle };
// True when the regular file at `path` is to be left for the next run: it does not end whole and
// changed within kStillWritingFor of `now`, or another process holds it locked. Logged
// ("import.file.unfinished": path, seconds since its last change, "locked" or "recent").
bool LeaveUnfinished(const std::string& path, FileKind kind, std::time_t now);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_UNFINISHED_FILES_H_
