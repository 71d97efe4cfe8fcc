/*
 * Finds the central directory through the end record, following the ZIP64 locator when a 32-bit
 * field is saturated, then walks the directory's headers through a window of about 1 MB read with
 * the caller's ZipRead, keeping every name that holds a NUL byte. A failed read, a wrong signature
 * or a header that runs past the directory ends the walk, and the names found so far are returned.
 */
#include "kernel/transit/zip_names.h"

#include <algorithm>
#include <cstring>

#include "trelvane/le_codec.h"

namespace tv::kernel {

namespace {

constexpr size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kHeaderSize = 46;
constexpr size_t kMaxComment = 65535;

const uint8_t* Bytes(const std::string& s, size_t at = 0) {
  return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// Where the central directory starts and how long it is; false when it cannot be found.
bool FindDirectory(uint64_t size, const ZipRead& read, uint64_t* offset, uint64_t* length) {
  if (size < kEndSize) return false;
  // The tail holds the end record plus the longest possible comment, or the whole file when that
  // is smaller.
  const uint64_t tail_size = std::min<uint64_t>(size, kEndSize + kMaxComment);
  std::string tail;
  if (!read(size - tail_size, static_cast<size_t>(tail_size), &tail)) return false;
  // Scans backwards from the last spot where a whole 22-byte record fits, so the record nearest
  // the end wins: a 100-byte tail starts at 78.
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) != 0) continue;
    const uint64_t end_at = size - tail_size + at;
    *length = GetU32(Bytes(tail, at + 12));
    *offset = GetU32(Bytes(tail, at + 16));
    // A saturated field sends the lookup to the ZIP64 end record; if the locator or that record
    // cannot be read, the 32-bit values stay and the range check below decides.
    if ((*offset == 0xFFFFFFFF || *length == 0xFFFFFFFF) && end_at >= kLocatorSize) {
      std::string locator, end64;
      if (read(end_at - kLocatorSize, kLocatorSize, &locator) &&
          std::memcmp(locator.data(), "PK\x06\x07", 4) == 0) {
        uint64_t end64_at = GetU64(Bytes(locator, 8));
        if (end64_at < size && read(end64_at, kEnd64Size, &end64) &&
            std::memcmp(end64.data(), "PK\x06\x06", 4) == 0) {
          *length = GetU64(Bytes(end64, 40));
          *offset = GetU64(Bytes(end64, 48));
        }
      }
    }
    // Only the last signature found is tried, so a bad range fails without searching further back;
    // writing the check as size - offset keeps it from overflowing.
    return *offset <= size && *length <= size - *offset;
  }
  return false;
}

}  // namespace

std::vector<std::string> ZipNamesWithNul(uint64_t archive_size, const ZipRead& read,
                                         size_t max_names) {
  std::vector<std::string> found;
  uint64_t offset = 0, length = 0;
  if (!FindDirectory(archive_size, read, &offset, &length)) return found;
  // Read in pieces: a directory of 100,000 entries is a few MB, never held at once.
  constexpr size_t kPiece = 1 << 20;
  std::string piece;
  uint64_t piece_at = 0;
  auto view = [&](uint64_t at, size_t n) -> const uint8_t* {
    // The window is refilled only when the asked-for bytes fall outside it.
    if (at < piece_at || at + n > piece_at + piece.size()) {
      size_t want = static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(kPiece, n), offset + length - at));
      if (want < n || !read(at, want, &piece)) return nullptr;
      piece_at = at;
    }
    return Bytes(piece, static_cast<size_t>(at - piece_at));
  };
  for (uint64_t at = offset; at + kHeaderSize <= offset + length;) {
    const uint8_t* h = view(at, kHeaderSize);
    if (h == nullptr || std::memcmp(h, "PK\x01\x02", 4) != 0) break;
    const size_t name_size = GetU16(h + 28);
    // The next header follows the name, extra and comment fields, summed in 64 bits.
    const uint64_t next = at + kHeaderSize + name_size + GetU16(h + 30) + GetU16(h + 32);
    // This call may refill the window and move its bytes, which is why h is not used after it.
    const uint8_t* name = view(at + kHeaderSize, name_size);
    if (name == nullptr || next > offset + length) break;
    if (std::memchr(name, 0, name_size) != nullptr) {
      found.emplace_back(reinterpret_cast<const char*>(name), name_size);
      // Stops at max_names, so the result stays bounded.
      if (found.size() >= max_names) break;
    }
    at = next;
  }
  return found;
}

}  // namespace tv::kernel
