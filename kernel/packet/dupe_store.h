// Messages already tossed, remembered by a 64-bit hash: of the area and MSGID when the message has
// one, else of area, sender, subject, date and origin line. Kept in the state folder as an
// append-only file of 8-byte records, bounded in size.
#ifndef TRELVANE_KERNEL_PACKET_DUPE_STORE_H_
#define TRELVANE_KERNEL_PACKET_DUPE_STORE_H_

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

class DupeStore {
 public:
  // At most this many hashes are kept; the oldest are forgotten first.
  static constexpr size_t kMaxEntries = 1u << 20;

  explicit DupeStore(std::string path) : path_(std::move(path)) {}

  // Reads the file (a missing file is an empty store; a torn last record is ignored).
  bool Load(std::string* error);
  static uint64_t HashOf(const std::string& area_tag, const StoredMessage& message);
  bool Seen(uint64_t hash) const { return set_.count(hash) != 0; }
  // Remembers the hash in memory; Commit writes what was added since the last Commit.
  void Add(uint64_t hash);
  // Takes back hashes added since the last Commit (their messages did not reach a base).
  void Forget(const std::vector<uint64_t>& hashes);
  bool Commit(std::string* error);

 private:
  bool Rewrite(std::string* error);

  std::string path_;
  std::unordered_set<uint64_t> set_;
  std::deque<uint64_t> order_;
  std::vector<uint64_t> pending_;
  size_t file_records_ = 0;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_PACKET_DUPE_STORE_H_
