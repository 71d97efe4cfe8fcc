// ZIP bundles written by the node itself, without an archiver child.
//
// A link whose Packer is ZIP gets its forwarded copies deflated as the toss goes: its gathered
// file of a commit round is a whole ZIP archive of one entry (HHHHHHHH.zip holding HHHHHHHH.pkt),
// written by ZipEntryWriter. Moving the link's mail into the outbound then copies those entries,
// compressed as they are, into its bundle (MergeIntoBundle): nothing is read back uncompressed,
// joined or compressed again.
//
// The format (PKWARE APPNOTE 6.3, the parts every unzip reads): for each entry a local header
// (signature 50 4B 03 04, version 20, no flags, method 8 = deflate, DOS time and date, CRC-32,
// compressed and uncompressed size, the name), its raw deflate data; then a central directory
// record for each entry (50 4B 01 02, made by Unix, the same fields, the local header's offset)
// and the end record (50 4B 05 06: entry counts, directory size and offset). No ZIP64: an entry,
// a bundle or an offset stays below 4 GB and a bundle below 65,535 entries, else a new one starts.
//
// A message that goes to many links is compressed once (DeflatePiece): its text without its
// 14-byte packed-message header, as deflate blocks that end on a byte boundary and refer to
// nothing before them. Each link's entry takes the header as a stored block and the shared piece
// after it; its CRC-32 is combined from the two (crc32_combine).
#ifndef TRELVANE_KERNEL_TRANSIT_ZIP_BUNDLE_H_
#define TRELVANE_KERNEL_TRANSIT_ZIP_BUNDLE_H_

#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel::zip {

// Entries and archives stop below these (no ZIP64).
inline constexpr uint64_t kMaxBytes = 0xFFFF0000u;
inline constexpr size_t kMaxEntries = 0xFFFF;

// A message compressed once for every link that gets it.
struct Piece {
  std::string deflated;  // non-final blocks, ending on a byte boundary
  uint32_t crc = 0;      // of the uncompressed bytes
  uint64_t size = 0;     // uncompressed
};

// Makes Pieces; one a run, reused for every message.
class DeflatePiece {
 public:
  DeflatePiece();
  ~DeflatePiece();
  DeflatePiece(const DeflatePiece&) = delete;
  DeflatePiece& operator=(const DeflatePiece&) = delete;
  // false when zlib fails (out of memory).
  bool Make(std::string_view bytes, Piece* out);

 private:
  z_stream z_{};
  bool ready_ = false;
};

// The one entry of a gathered ZIP archive, written as it grows. Its bytes are appended to the
// caller's buffer (which the caller writes to the file at offset 0 on); Finish gives the header
// fields to put back at the start and the directory and end record to append.
class ZipEntryWriter {
 public:
  ZipEntryWriter(std::string name, std::time_t now);
  ~ZipEntryWriter();
  ZipEntryWriter(const ZipEntryWriter&) = delete;
  ZipEntryWriter& operator=(const ZipEntryWriter&) = delete;

  // The local header with zero CRC and sizes: the first bytes of the file.
  std::string LocalHeader() const;
  // Bytes of the entry, compressed with the entry's own deflate stream (made on first use).
  bool Deflate(std::string_view bytes, std::string* out);
  // Bytes of the entry as a stored block (the packet header, a terminator).
  void Stored(std::string_view bytes, std::string* out);
  // A shared piece, `head` (stored) in front of it.
  bool Splice(std::string_view head, const Piece& piece, std::string* out);
  // Ends the deflate data (appended to *out); then *patch is the 12 bytes (CRC, compressed and
  // uncompressed size) for offset 14 of the file and *tail the central directory and end record
  // to append after *out. false when zlib fails or the entry would pass kMaxBytes.
  bool Finish(std::string* out, std::string* patch, std::string* tail);

  uint64_t uncompressed() const { return usize_; }
  uint64_t compressed() const { return csize_; }

 private:
  bool Flush(std::string* out, int mode);
  void Raw(std::string_view bytes, std::string* out);

  std::string name_;
  uint16_t dos_time_ = 0, dos_date_ = 0;
  std::unique_ptr<z_stream> z_;  // the entry's own stream, once it deflates
  bool pending_ = false;         // the stream took input since its last flush
  uint32_t crc_ = 0;
  uint64_t usize_ = 0, csize_ = 0;
};

// One entry of an archive, as its central directory record says.
struct Entry {
  std::string name;
  uint64_t local_offset = 0;
  std::string record;  // the whole central directory record
};

// An archive's entries and where its directory starts; false (with *error) when it is no ZIP
// archive this code can add to (ZIP64, spanned, data before the first entry, a damaged directory).
bool ReadDirectory(int fd, uint64_t size, std::vector<Entry>* entries, uint64_t* directory_at,
                   std::string* error);

// Writes the new file `temp`: the archive `bundle` (when `bundle` is not empty: its entries),
// then the entries of the gathered archives `pieces` (paths) that it does not hold yet by name,
// copied as they are, then the directory. Not synced: the caller syncs before renaming it over the
// bundle. 0 or errno, with *error saying what failed; EFBIG when the result would be too large.
int MergeIntoBundle(const std::string& bundle, const std::vector<std::string>& pieces,
                    const std::string& temp, std::string* error);

}  // namespace tv::kernel::zip

#endif  // TRELVANE_KERNEL_TRANSIT_ZIP_BUNDLE_H_
