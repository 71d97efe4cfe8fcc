// Making copies for the links final and recording what they carry is one step across a kill: for
// `import`, a commit round's messages recorded as tossed; for `export`, the messages it sent marked
// Sent in their bases. The two cannot be one write: the copies are several files that get
// their final names one by one, the record is a line in the duplicate list. So before the first
// rename the round writes a journal (StateDir/forward-HHHHHHHHHHHHHHHH.journal, synced, one a
// round): the copies' names and the hashes of the messages. A run that finds a journal that ends
// with an "end" line finishes it before anything else: the copies still under their written names
// get their final ones, the hashes go into the duplicate list, the journal goes. Without the
// journal a kill between the renames and the record would make the next run forward the whole round
// once more.
//
//   packet <written path>\t<final path>
//   hash <16 hex digits>                       (import)
//   mark <jam|msg> <netmail 0|1> <number> <base path>   (export)
//   end
#ifndef TRELVANE_KERNEL_IMPORT_FORWARD_JOURNAL_H_
#define TRELVANE_KERNEL_IMPORT_FORWARD_JOURNAL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

// A new journal's name beside the duplicate list `dupes_file`.
std::string NewForwardJournal(const std::string& dupes_file);

// A message `export` sent: marked Sent in its base (netmail with KillSent: deleted).
struct SentMark {
  BaseType type = BaseType::kJam;
  bool netmail = false;
  uint32_t number = 0;
  std::string base_path;
};

// Marks the messages Sent (or deletes netmail with KillSent) and flushes their bases; a message
// gone or already marked is passed over. False (with *error naming the first failure) when some
// base could not be opened or written.
bool MarkSent(const std::vector<SentMark>& marks, std::string* error);

// Writes the journal, synced with its folder (`sync` false: the caller syncs its file system
// before the first rename): 0 or errno.
int WriteForwardJournal(const std::string& journal,
                        const std::vector<std::pair<std::string, std::string>>& packets,
                        const std::vector<uint64_t>& hashes,
                        const std::vector<SentMark>& marks = {}, bool sync = true);

// Removes the journal (a journal left behind is only finished again, which does no harm).
void RemoveForwardJournal(const std::string& journal);

// Finishes the journals a killed run left beside `dupes_file`: *renamed counts the copies given
// their final names; a journal without its "end" line (the kill came while it was written, before
// any rename) is only removed. False (with *error) when one could not be finished: it stays for the
// next run.
bool FinishForwardJournals(const std::string& dupes_file, int* renamed, std::string* error);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_FORWARD_JOURNAL_H_
