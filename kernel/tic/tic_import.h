// Incoming file echoes: every *.tic (any case) in the inbounds the import reads, checked, its file
// placed by FOLIAN as a decoded file is, and passed on to the file echo's other links with a .tic
// of their own (tic_outbound.h). A .tic that fails a check is renamed aside (NAME.sec for names
// and senders that must not be trusted, NAME.ntu for another node's, NAME.bad otherwise) and its
// file left where it is; a .tic whose file has not arrived waits for a later run, a day at most.
#ifndef TRELVANE_KERNEL_TIC_TIC_IMPORT_H_
#define TRELVANE_KERNEL_TIC_TIC_IMPORT_H_

#include <ctime>

namespace tv::kernel {

// How long a .tic waits for its file before it is set aside.
inline constexpr std::time_t kTicFileWait = 24 * 3600;

// Handles the .tic files of Inbound, Inbound.Insecure and LocalInbound (our own hatched files:
// From one of our addresses, no password) as of `now`, then lists what waits for the links.
// 0, or the exit code of the first problem.
int ImportInboundTics(std::time_t now);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TIC_TIC_IMPORT_H_
