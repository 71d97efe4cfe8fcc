// The steps of a hatcher run: the shared archive steps, the .tic file, the copy into the inbound
// and the list file. Each step decides from the block whether it has anything to do, logs its own
// result and never stops the run.
#ifndef TRELVANE_HATCHER_HATCH_H_
#define TRELVANE_HATCHER_HATCH_H_

#include <string>

#include "hatcher/file_info.h"
#include "trelvane/file_ops.h"

namespace tv::hatcher {

// hatcher's identifiers for the shared file operations (repacking keeps folian's identifier).
extern const files::FileMessages kHatcherMessages;

// How many names the .tic step asks USER for before it gives up.
inline constexpr int kTicNameTries = 16384;

void TicStep(const files::FileOps& ops, FileInfo& info);
void InboundStep(const files::FileOps& ops, FileInfo& info);
void ListFileStep(const files::FileOps& ops, FileInfo& info);

// One whole run: read the block, the seven steps in their fixed order, the closing message.
// `repack_dir` ends with '/'.
void RunHatch(const std::string& repack_dir, FileInfo& info);

}  // namespace tv::hatcher

#endif  // TRELVANE_HATCHER_HATCH_H_
