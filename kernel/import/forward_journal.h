// Making a commit round's copies for the links final and recording the round's messages as tossed
// is one step across a kill. The two cannot be one write: the copies are several files that get
// their final names one by one, the record is a line in the duplicate list. So before the first
// rename the round writes a journal (StateDir/forward-HHHHHHHHHHHHHHHH.journal, synced, one a
// round): the copies' names and the hashes of the messages. A run that finds a journal that ends
// with an "end" line finishes it before anything else: the copies still under their written names
// get their final ones, the hashes go into the duplicate list, the journal goes. Without the
// journal a kill between the renames and the record would make the next run forward the whole round
// once more.
//
//   packet <written path>\t<final path>
//   hash <16 hex digits>
//   end
#ifndef TRELVANE_KERNEL_IMPORT_FORWARD_JOURNAL_H_
#define TRELVANE_KERNEL_IMPORT_FORWARD_JOURNAL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv::kernel {

// A new journal's name beside the duplicate list `dupes_file`.
std::string NewForwardJournal(const std::string& dupes_file);

// Writes the journal, synced with its folder: 0 or errno.
int WriteForwardJournal(const std::string& journal,
                        const std::vector<std::pair<std::string, std::string>>& packets,
                        const std::vector<uint64_t>& hashes);

// Removes the journal (a journal left behind is only finished again, which does no harm).
void RemoveForwardJournal(const std::string& journal);

// Finishes the journals a killed run left beside `dupes_file`: *renamed counts the copies given
// their final names; a journal without its "end" line (the kill came while it was written, before
// any rename) is only removed. False (with *error) when one could not be finished: it stays for the
// next run.
bool FinishForwardJournals(const std::string& dupes_file, int* renamed, std::string* error);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_FORWARD_JOURNAL_H_
