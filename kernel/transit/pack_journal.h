// The archiver run under way for a link, recorded in its gathering folder (`pack.journal`: the
// bundle, then the packet, a line each) before the bundle is listed and the archiver starts, and
// removed once the packet is gone from the folder. An archiver outlives a run killed under it and
// finishes the bundle on its own; the record tells the next run which bundle that was and which
// packet it was adding, so that the packet goes into that bundle again (where it replaces itself)
// and into no other.
#ifndef TRELVANE_KERNEL_TRANSIT_PACK_JOURNAL_H_
#define TRELVANE_KERNEL_TRANSIT_PACK_JOURNAL_H_

#include <chrono>
#include <string>

namespace tv::kernel {

struct PackRecord {
  std::string bundle;  // the full path, as the flow file lists it
  std::string packet;  // the file name in the gathering folder
};

inline constexpr char kPackJournal[] = "pack.journal";

// The record of the gathering folder `gather`; false when there is none (or it is no record:
// then it is removed and logged).
bool ReadPackJournal(const std::string& gather, PackRecord* out);
// Writes the record durably (a new file synced, renamed over the old one, the folder synced).
// 0 or errno.
int WritePackJournal(const std::string& gather, const PackRecord& record);
void RemovePackJournal(const std::string& gather);

// Waits up to `limit` for every other process whose command line names `path` (an archiver left
// running by a killed run, or the shell that started it) to end; true when none runs any more.
bool WaitForProcessesNaming(const std::string& path, std::chrono::milliseconds limit);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_PACK_JOURNAL_H_
