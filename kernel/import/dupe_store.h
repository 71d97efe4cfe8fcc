// Messages already tossed, remembered by a 64-bit hash: of the area and MSGID when the message has
// one, else of area, names, subject, date, netmail addresses and the text. Kept in the state folder
// as an append-only file of 8-byte records, bounded in size.
#ifndef TRELVANE_KERNEL_IMPORT_DUPE_STORE_H_
#define TRELVANE_KERNEL_IMPORT_DUPE_STORE_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kernel/import/hash_set64.h"
#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

std::string DupeStoreFile();  // StateDir/dupes.dat

class DupeStore {
 public:
  // At most this many hashes are kept; the oldest are forgotten first.
  static constexpr size_t kMaxEntries = 1u << 20;

  explicit DupeStore(std::string path) : path_(std::move(path)) {}

  // Reads the file (a missing file is an empty store; a torn last record is ignored).
  bool Load(std::string* error);
  static uint64_t HashOf(const std::string& area_tag, const StoredMessage& message);
  bool Seen(uint64_t hash) const { return set_.Contains(hash); }
  // Remembers the hash in memory; the file learns it through AppendToFile.
  void Add(uint64_t hash);
  // Takes back hashes added in memory (their messages did not reach a base).
  void Forget(const std::vector<uint64_t>& hashes);
  const std::string& path() const { return path_; }

  // Writes `hashes` at the end of the store's file and syncs it. Touches no store, so it may run
  // on another thread while the store is in use.
  static bool AppendToFile(const std::string& path, const std::vector<uint64_t>& hashes,
                           std::string* error);
  // After AppendToFile: `count` more records are in the file. A file grown past twice what the
  // store keeps is rewritten from memory, leaving out `not_yet` (added, but not yet safe).
  bool Appended(size_t count, const std::vector<uint64_t>& not_yet, std::string* error);

 private:
  bool Rewrite(const std::vector<uint64_t>& not_yet, std::string* error);

  std::string path_;
  HashSet64 set_;
  std::deque<uint64_t> order_;
  size_t file_records_ = 0;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_DUPE_STORE_H_
