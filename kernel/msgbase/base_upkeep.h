// The nightly upkeep of message bases: purge (old messages removed) and pack (the room of removed
// ones given back). Both work on the files directly, not through MessageBase, so that a base of a
// million messages is walked once in file order with memory that does not grow with it.
//
// JAM purge marks a message deleted as other JAM software does (the Deleted attribute in its
// header, then both words of its index record set to 0xFFFFFFFF, then ActiveMsgs); *.MSG purge
// removes the file.
//
// JAM pack keeps every message number: the new files start at the first live message
// (BaseMsgNum), and a removed message after it keeps its index record as a hole (both words
// 0xFFFFFFFF), 8 bytes. So lastread records (.jlr), reply fields, and every pointer of ours into
// the base (scan positions, import marks) stay right without being touched, and a reader that
// keeps article numbers never sees one change. The new .jhr, .jdt and .jdx are written beside the
// old ones (NAME.tvpack), synced, and renamed over them; since three renames are not one step, a
// journal (BASE.jpk, "rename FROM TO" lines then "end") is written and synced before the first
// rename. Whoever opens the base next finds it: with its "end" line the renames are done again
// (those not done yet), without it the new files are removed. Either way the base is the old
// one or the new one, whole.
//
// Squish pack (squish_upkeep.cpp) keeps every UMSGID and the order of the index, so message
// numbers and lastread (.sql) stay; the new .sqd and .sqi are renamed under a journal PATH.spk
// in the same way.
//
// *.MSG pack renumbers the messages 1..N (2..N+1 when 1.msg is the high-water mark), in their
// order, moving the high-water mark and the readers' `lastread` file (16-bit numbers, one per
// user) along. Each file's rename is one step; the plan (every rename, the new high-water mark,
// the new lastread file and the new values of our own pointers) is a journal in the folder
// (.tvpack), written and synced first, and done again by FinishMsgPack until it is through.
#ifndef TRELVANE_KERNEL_MSGBASE_BASE_UPKEEP_H_
#define TRELVANE_KERNEL_MSGBASE_BASE_UPKEEP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

// What purge removes. A message is removed when it is dated before `older_than` (0: no age
// limit) or is not among the `keep_max` newest by number (0: no count limit), unless it is
// protected: its number is above `scanned_up_to`, or it was written here and not yet sent (Local
// without Sent).
struct PurgeRule {
  int64_t older_than = 0;   // seconds since 1970
  bool by_written = false;  // the date written instead of the date it arrived here
  uint32_t keep_max = 0;
  uint32_t scanned_up_to = UINT32_MAX;
};

struct PurgeCounts {
  uint32_t removed = 0;
  uint32_t kept = 0;       // live messages left
  uint32_t unscanned = 0;  // kept because not yet scanned
  uint32_t unsent = 0;     // kept because Local and not yet Sent
  uint32_t damaged = 0;    // messages that could not be read: left as they are
};

// Called for a message that cannot be read (number, and the status with file and offset).
using DamageReport = std::function<void(uint32_t number, const BaseStatus& status)>;

// The outcome of one base's upkeep: ok, locked by another program (nothing done), or an error
// (nothing done for pack; for purge what was done before it stays done, each step whole).
struct UpkeepStatus {
  BaseStatus status;
  bool locked = false;
};

UpkeepStatus PurgeBase(BaseType type, const std::string& path, const PurgeRule& rule,
                       const DamageReport& damage, PurgeCounts* counts);

// A reader's lastread that points past the highest message number (user index in the file, its
// value, the highest number).
struct LastreadBeyond {
  uint32_t user = 0;
  uint32_t value = 0;
  uint32_t highest = 0;
};

struct PackCounts {
  uint32_t kept = 0;
  uint64_t bytes_before = 0, bytes_after = 0;
  // *.MSG: how numbers moved, ascending old number -> new number (empty for JAM: none move).
  std::vector<std::pair<uint32_t, uint32_t>> renumbered;
  std::vector<LastreadBeyond> lastread_beyond;
};

// Our own pointers into a *.MSG base (scan position, import mark): `plan` gets the moves of the
// numbers before anything is renamed and answers lines of its own (no line ends) holding the new
// values; they go into the journal. `apply` gets them back once the files are renamed and puts
// them in place; only when it answers true is the journal removed, so a kill before that has the
// next run apply them again (set values, not steps, so that twice is once).
struct OwnPointers {
  std::function<std::vector<std::string>(const std::vector<std::pair<uint32_t, uint32_t>>& moves)>
      plan;
  std::function<bool(const std::vector<std::string>& lines)> apply;
};

// Packs the base. A damaged base (a header, index record or text that does not read) is not
// packed at all: the status names the file and offset.
UpkeepStatus PackBase(BaseType type, const std::string& path, const OwnPointers& own,
                      PackCounts* counts);

// Finishes (or rolls back) a pack a killed run left on the JAM base at `path`. True when there was
// nothing to do or it is done; false with *error when the journal could not be carried out (it
// stays for the next try). A base another program holds locked is left for later (true).
bool FinishJamPack(const std::string& path, std::string* error);
// The same for the *.MSG folder at `path`, with `apply` for the lines of our own pointers.
bool FinishMsgPack(const std::string& path,
                   const std::function<bool(const std::vector<std::string>&)>& apply,
                   std::string* error);

// A new file of a pack is written beside the one it replaces, named FILE.tvpack.
inline constexpr char kPackFileSuffix[] = ".tvpack";

// The renames of a pack as one step: a journal (`journal`: "rename FILE.tvpack FILE" lines, then
// "end") written and synced, the renames in the order of `files` (the one whose lock the pack
// holds last), the journal removed. The new files must be whole and synced. A failed rename leaves
// the journal for FinishPackJournal; a failed journal removes the new files (the old base stays).
BaseStatus RenamePackedFiles(const std::string& journal, const std::vector<std::string>& files);
// What a killed pack left: with a whole journal the renames not done yet are done, without one
// the new files are removed. Left alone while the lock on byte 0 of `lock_file` is held (a pack
// at work). True when there was nothing to do or it is done; false with *error otherwise.
bool FinishPackJournal(const std::string& journal, const std::string& lock_file,
                       const std::vector<std::string>& files, std::string* error);
// The same for the Squish base at `path` (journal PATH.spk).
bool FinishSquishPack(const std::string& path, std::string* error);

// The tests stop a pack at one of its steps ("written", "journal", "renamed") by naming it in the
// environment variable TRELVANE_PACK_KILL_AT: the process kills itself there, as kill -9 would.
void PackKillPoint(const char* step);

// The two halves of PurgeBase and PackBase.
UpkeepStatus PurgeJam(const std::string& path, const PurgeRule& rule, const DamageReport& damage,
                      PurgeCounts* counts);
UpkeepStatus PurgeMsg(const std::string& path, const PurgeRule& rule, const DamageReport& damage,
                      PurgeCounts* counts);
UpkeepStatus PackJam(const std::string& path, PackCounts* counts);
// Squish purge: the removed messages leave the index and their frames join the free chain, as
// other Squish software deletes them; numbers (UMSGIDs) never move.
UpkeepStatus PurgeSquish(const std::string& path, const PurgeRule& rule, const DamageReport& damage,
                         PurgeCounts* counts);
// Squish pack: the .sqd written anew with only the messages' frames, in index order, each just as
// long as its message, no free chain; the .sqi with their new offsets. UMSGIDs, the order of the
// index (so the message numbers and high_water) and the .sql stay. A base with no room to give
// back (no free frame, no gap, no slack in a frame) is left as it is.
UpkeepStatus PackSquish(const std::string& path, PackCounts* counts);
UpkeepStatus PackMsg(const std::string& path, const OwnPointers& own, PackCounts* counts);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_BASE_UPKEEP_H_
