// Reading an ARCmail bundle in-process (libarchive: ZIP, 7z, RAR, LHA/LZH, CAB, tar), and taking
// the packets an external extractor left in a folder, under one rule for both:
//
// - Only regular entries with a plain packet name are taken: NAME.pkt (any case) with no '/' or
//   '\\', no control byte, not "." or "..". They are written under names chosen here
//   (00000001.pkt, 00000002.pkt, ... in the order of the archive) into a folder the caller made
//   empty, so an entry's name never chooses where anything is written.
// - Folders, links, devices, nested names and other files are refused: reported to the caller
//   (name as the archive spells it) and skipped; the bundle is then to be kept.
// - Every byte unpacked, taken or skipped, counts against one total; past it the reading stops
//   (a bomb: 2 GB of zeros fit into 2 MB).
// - An archive read only in part (cut short, an entry with a bad CRC, a damaged header) keeps the
//   packets read whole before and after the damage; the damaged entry's bytes are dropped.
#ifndef TRELVANE_KERNEL_TRANSIT_BUNDLE_READER_H_
#define TRELVANE_KERNEL_TRANSIT_BUNDLE_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tv::kernel {

// Why an entry was not taken; the words are what the log shows.
enum class EntryRefusal { kFolder, kLink, kSpecial, kName, kEncrypted };
const char* EntryRefusalWord(EntryRefusal why);

// True for a name a packet may have inside a bundle (see above).
bool IsPlainPacketName(std::string_view name);
// `name` fit for a log line: bytes below 0x20, 0x7F and '\\' as \xHH, at most 200 bytes kept.
std::string EscapedEntryName(std::string_view name);

enum class BundleOutcome {
  kWhole,     // every entry read; the refused ones reported
  kUnknown,   // not a format the library reads; nothing written
  kDamaged,   // read in part: what was whole was taken, `error` says what broke
  kTooLarge,  // the total passed `max_bytes`; the caller removes what was written
  kIoError,   // a packet could not be written into the folder (`error`: strerror)
};

struct BundleReadResult {
  BundleOutcome outcome = BundleOutcome::kWhole;
  std::string format;    // "ZIP", "7Z", "RAR", "LHA", "CAB", "TAR" (the library's reading)
  uint64_t packets = 0;  // files written: 00000001.pkt ... in the folder
  uint64_t refused = 0;  // entries reported to `refused`
  uint64_t bytes = 0;    // unpacked bytes seen, taken or skipped
  std::string error;     // for kDamaged and kIoError
  std::string entry;     // the entry being read when the damage was found (escaped), if any
};

struct BundleReadLimits {
  uint64_t max_bytes = 0;  // 0: no limit
};

// Called once per refused entry with its raw name.
using RefusedEntry = std::function<void(std::string_view name, EntryRefusal why)>;

// Reads the bundle at `path` into `folder` (which must exist and be empty; "" writes nothing and
// only reads, for the fuzzer). Files are written, not synced.
BundleReadResult ReadBundleFile(const std::string& path, const std::string& folder,
                                const BundleReadLimits& limits, const RefusedEntry& refused);
// The same from bytes in memory.
BundleReadResult ReadBundleBytes(const void* data, size_t size, const std::string& folder,
                                 const BundleReadLimits& limits, const RefusedEntry& refused);

// What an external extractor left in `raw` (never followed through links): its top-level regular
// files with a plain packet name are moved into `folder` under chosen names, everything else is
// refused, and `raw` is removed. The total size of every regular file in `raw` counts against
// `max_bytes` before anything is taken (kTooLarge: nothing is moved).
BundleReadResult TakeExtracted(const std::string& raw, const std::string& folder,
                               const BundleReadLimits& limits, const RefusedEntry& refused);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_BUNDLE_READER_H_
