// Folders and external commands for the kernel operations dirMake, dirClean, dirCheck, execute;
// the kernel's renames that must never replace a file; the kind of a file for the log.
#ifndef TRELVANE_KERNEL_FS_OPS_H_
#define TRELVANE_KERNEL_FS_OPS_H_

#include <sys/types.h>

#include <string>

namespace tv::kernel {

// What a path that is no regular file is, for the log: "fifo", "socket", "folder", ...
const char* FileKindText(mode_t mode);

// Makes `path` and its missing parents; true when it is a directory afterwards.
bool MakeDirs(const std::string& path);
// Removes everything inside `dir`. Entries are never followed through symbolic links: a link is
// removed itself, whatever it points at. True when the folder is empty afterwards.
bool CleanDir(const std::string& dir);
// An existing directory that this process may create files in.
bool CheckDir(const std::string& dir);

// Renames `from` to `to` only when nothing is at `to`: 0, EEXIST when the name is taken (whatever
// lies there, a dangling link included, stays as it was), or another errno. One atomic step
// (renameat2 with RENAME_NOREPLACE); on a file system without that flag, a hard link to the new
// name and the removal of the old one.
int RenameNoReplace(const std::string& from, const std::string& to);

// Sets a file aside: renames `path` to `stem + extension`, or, when that name is taken, to the
// first free `stem.N + extension` (N from 1 to 9999), never over anything: a file set aside earlier
// is evidence too. 0 with *target the name the file now bears, or the errno of the last try with
// *target the name tried.
int RenameAside(const std::string& path, const std::string& stem, const std::string& extension,
                std::string* target);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_FS_OPS_H_
