// Files of incoming file echoes on their way to the other links. One file goes to many links
// without a copy per link: a "job" holds the file once (a hard link of the inbound file, a copy
// only when the state folder is on another file system) with the .tic each link gets, and listing
// it for a link makes one more hard link of the same bytes for that link:
//
//   StateDir/ticout/jobs/ID/file         the bytes (one inode for every link)
//   StateDir/ticout/jobs/ID/job          name, .tic name, the inbound .tic it came from
//   StateDir/ticout/jobs/ID/Z.N.F.P.tic  the .tic of a link not yet listed
//   StateDir/ticout/Z.N.F.P/NAME         what that link's flow file lists with '^' (delete after
//   StateDir/ticout/Z.N.F.P/TICNAME      sending), in a numbered subfolder when NAME still waits
//
// The mailer removes each link's names after sending them; the bytes go with the last one. A link
// whose busy flag the mailer holds keeps its .tic in the job until a later run lists it.
#ifndef TRELVANE_KERNEL_TIC_TIC_OUTBOUND_H_
#define TRELVANE_KERNEL_TIC_TIC_OUTBOUND_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "trelvane/address.h"

namespace tv::kernel {

struct TicJobTarget {
  FtnAddress link;
  std::string tic_text;  // the .tic that link gets
};

struct TicJob {
  std::string file_name;    // the name the links get the file under
  std::string data_path;    // the file itself (in the inbound)
  std::string inbound_tic;  // the .tic it came with: removed with the file once the job is kept
  std::string inbound_tic_bytes;  // its bytes, so that a later run knows it again after a crash
  std::vector<TicJobTarget> targets;
};

std::string TicOutDirectory();  // StateDir/ticout

// Writes the job durably (every file and folder synced, then one rename makes it whole). 0 or
// the errno of the failing step; nothing of a failed job stays.
int CommitTicJob(const TicJob& job);

// A killed run may have left a staged job (removed: its inbound .tic is still there and is handled
// again) or a committed job whose inbound .tic and file were not removed yet (they are removed
// now). Run before the inbound .tic files are looked at.
void RecoverTicJobs();

// Lists every waiting job in the flow files of its links, each under the link's busy flag taken
// the way the mailer takes it. A busy link waits for a later run. 0, or an exit code for a failure
// to write (logged).
int ListTicJobs(std::time_t now);

// The files of the jobs that wait to be listed for `link` (a link the mailer held), for `outbound`.
std::vector<std::string> TicFilesWaitingFor(const FtnAddress& link);

// Removes the inbound .tic and then its file, and syncs their folder: 0 or errno.
int RemoveInboundTic(const std::string& tic, const std::string& file);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TIC_TIC_OUTBOUND_H_
