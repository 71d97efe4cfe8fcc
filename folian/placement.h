// Steps 5 to 9 of a folian run: the saved .inf, the FILES.BBS-style list, the copy into the area
// folder, the directory description and the list file. Each step decides from the block whether it
// has anything to do, logs its own result and never stops the run.
#ifndef TRELVANE_FOLIAN_PLACEMENT_H_
#define TRELVANE_FOLIAN_PLACEMENT_H_

#include "folian/file_info.h"
#include "trelvane/file_ops.h"

namespace tv::folian {

// folian's identifiers for the shared file operations.
extern const files::FileMessages kFolianMessages;

void SaveInfStep(const files::FileOps& ops, FileInfo& info);
void UpdateBbsListStep(const files::FileOps& ops, FileInfo& info);
void SaveFileStep(const files::FileOps& ops, FileInfo& info);
void DirectoryDescriptionStep(const files::FileOps& ops, FileInfo& info);
void ListFileStep(const files::FileOps& ops, FileInfo& info);

// One whole run on the block: read it, the nine steps in their fixed order, the closing message.
// `repack_dir` ends with '/'.
void RunFile(const std::string& repack_dir, FileInfo& info);

}  // namespace tv::folian

#endif  // TRELVANE_FOLIAN_PLACEMENT_H_
