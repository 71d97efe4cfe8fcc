// Folders and external commands for the kernel operations dirMake, dirClean, dirCheck, execute.
#ifndef TRELVANE_KERNEL_FS_OPS_H_
#define TRELVANE_KERNEL_FS_OPS_H_

#include <string>

namespace tv::kernel {

// Makes `path` and its missing parents; true when it is a directory afterwards.
bool MakeDirs(const std::string& path);
// Removes everything inside `dir`. Entries are never followed through symbolic links: a link is
// removed itself, whatever it points at. True when the folder is empty afterwards.
bool CleanDir(const std::string& dir);
// An existing directory that this process may create files in.
bool CheckDir(const std::string& dir);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_FS_OPS_H_
