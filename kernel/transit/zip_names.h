// The names of a ZIP archive's central directory as raw bytes. libarchive hands names out as C
// strings, so a name with a NUL inside ("x.pkt\0/../evil") reaches the bundle reader cut at the
// NUL; the reader asks here which names were cut so that it refuses those entries.
//
// End of central directory (at the end, before a comment of at most 65,535 bytes):
//   PK\5\6, disk numbers (2+2), entries here (2), entries (2), directory size (4), offset (4)
// ZIP64 locator (20 bytes before it): PK\6\7, disk (4), offset of the ZIP64 end record (8)
// ZIP64 end record: PK\6\6, size (8), versions (2+2), disks (4+4), entries (8+8), size (8),
//   offset (8)
// Central directory header: PK\1\2, ... name length at 28, extra length at 30, comment length at
//   32, name at 46.
#ifndef TRELVANE_KERNEL_TRANSIT_ZIP_NAMES_H_
#define TRELVANE_KERNEL_TRANSIT_ZIP_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv::kernel {

// Reads `size` bytes at `offset` of the archive into *out; false when they are not all there.
using ZipRead = std::function<bool(uint64_t offset, size_t size, std::string* out)>;

// The names of the central directory that hold a NUL byte, whole (at most `max_names`); empty
// for an archive without a readable central directory.
std::vector<std::string> ZipNamesWithNul(uint64_t archive_size, const ZipRead& read,
                                         size_t max_names = 1000);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_ZIP_NAMES_H_
