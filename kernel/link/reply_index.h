// What `link` keeps of an area between runs, so that a run costs about the messages that arrived
// since the last one: which message holds which MSGID, the replies still waiting for the message
// they answer, and how far the area has been linked. Two files in StateDir/link/, named for the
// area (doc/formats/reply_index.md):
//
//   NAME.idx   "TVRIDX1\n", u64 count, then count records (u64 MSGID hash, u32 number), sorted by
//              hash then number. Written whole (aside, sync, rename) when the recent part grows
//              past kMergeAt, and read by binary search: a run never loads it.
//   NAME.tail  "TVRTAIL1", u32 linked (the highest number handled), u64 the MSGID hash of that
//              message (0: none), the base's path (u32 length,
//              bytes), u32 count + records of MSGIDs not yet in NAME.idx, u32 count + records of
//              replies waiting for their parent (u64 REPLY hash, u32 number). Rewritten (aside,
//              sync, rename) at the end of every run; at most kMaxRecent + kMaxWaiting records.
//
// A kill between the two renames leaves records in both files; a lookup takes each number once
// and the next merge drops the copies. A hash only finds candidates: the caller reads the message
// at the number and compares the MSGID itself, so a collision, a purged message or a renumbered
// base never gives a wrong link.
#ifndef TRELVANE_KERNEL_LINK_REPLY_INDEX_H_
#define TRELVANE_KERNEL_LINK_REPLY_INDEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trelvane/fd_io.h"

namespace tv::kernel {

class ReplyIndex {
 public:
  static constexpr size_t kMergeAt = 50000;      // recent records that make the run merge
  static constexpr size_t kMaxWaiting = 100000;  // waiting replies kept (the newest)
  static constexpr size_t kMaxCandidates = 8;    // numbers tried for one MSGID

  // `stem`: the state files without their extension; `base_path`: the area's base, kept to see
  // that the state belongs to it.
  ReplyIndex(std::string stem, std::string base_path);

  // Reads the state. False (nothing held) when it is missing, belongs to another base or cannot
  // be read: the area is then linked from its first message. *why says which.
  bool Load(std::string* why);
  // Starts afresh: nothing indexed, nothing waiting, linked 0.
  void Reset();

  uint32_t linked() const { return linked_; }
  void set_linked(uint32_t n) { linked_ = n; }
  // The MSGID hash of the message numbered linked(), 0 when it had none: a base renumbered under
  // the state (a packer that numbers *.MSG anew) holds another message there.
  uint64_t linked_hash() const { return linked_hash_; }
  void set_linked_hash(uint64_t h) { linked_hash_ = h; }

  static uint64_t Hash(std::string_view msgid);

  // The numbers that may hold this MSGID hash, ascending, at most kMaxCandidates.
  std::vector<uint32_t> Candidates(uint64_t hash);
  // Records that `number` holds the MSGID: kept only when no message is known with it yet (the
  // first message of a MSGID is the one replies go to).
  void Add(uint64_t hash, uint32_t number);
  // A reply whose parent is not known yet; TakeWaiting hands them over once it is.
  void AddWaiting(uint64_t hash, uint32_t number);
  std::vector<uint32_t> TakeWaiting(uint64_t hash);
  size_t waiting() const { return waiting_.size(); }

  // Writes the state (merging the recent records into NAME.idx when there are many); false with
  // *error when it could not be written (the old state stays).
  bool Save(std::string* error);

 private:
  struct Record {
    uint64_t hash;
    uint32_t number;
  };
  std::string IdxFile() const { return stem_ + ".idx"; }
  std::string TailFile() const { return stem_ + ".tail"; }
  // The sorted file's records with this hash (at most kMaxCandidates).
  void FromIdx(uint64_t hash, std::vector<uint32_t>* out);
  bool ReadIdxRecord(uint64_t i, Record* r);
  bool Merge(std::string* error);

  std::string stem_, base_path_;
  uint32_t linked_ = 0;
  uint64_t linked_hash_ = 0;
  bool fresh_ = true;  // NAME.idx is not to be read (a new start)
  files::UniqueFd idx_;
  uint64_t idx_count_ = 0;
  std::unordered_map<uint64_t, uint32_t> recent_;  // hash -> first number, not in NAME.idx
  std::vector<Record> recent_order_;               // the same, in the order they came
  std::unordered_multimap<uint64_t, uint32_t> waiting_;
};

// StateDir/link/NAME for an area tag: the tag in lower case, bytes other than letters, digits,
// '.', '-' and '_' written as %XX.
std::string ReplyIndexStem(const std::string& tag);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_LINK_REPLY_INDEX_H_
