// Creating or overwriting a file the sysop named (vivu's SAVE, routex's drawings) so that the
// outcome is what open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666) gives, only safer against a crash.
#ifndef TRELVANE_OVERWRITE_FILE_H_
#define TRELVANE_OVERWRITE_FILE_H_

#include <string>
#include <string_view>

namespace tv::files {

// What the sysop sees is the plain create-or-overwrite: symlinks (of the name and of its folders)
// are followed and stay symlinks; an existing file keeps its mode, owner, group and other hard
// links; a file this process may not write is refused (EACCES) and left alone; a new file gets
// 0666 less the umask and the group the folder gives.
//
// Where that outcome can be kept, the bytes go to a hidden temporary file beside the real target
// (".tv-XXXXXXXXXXXXXXXX.part", given the old file's owner, group and mode) that Commit renames
// over it, so a crash leaves the old or the new content, never half of it. Where a rename would
// change what the sysop sees, the target is truncated and written in place instead: a writable
// file in a folder this process may not write, an owner or group that cannot be given back, a
// file with more than one link, a sticky folder where the file is someone else's, or something
// other than a regular file (a device, a FIFO).
class OverwriteFile {
 public:
  OverwriteFile() = default;
  // Without a successful Commit the temporary file is removed; a target written in place keeps
  // what was written to it.
  ~OverwriteFile();
  OverwriteFile(const OverwriteFile&) = delete;
  OverwriteFile& operator=(const OverwriteFile&) = delete;

  // 0 or the errno open() would give for the name (ENOENT, EACCES, EISDIR, ELOOP ...).
  int Open(const std::string& path);
  // 0 or the errno of the first failing write; writes after a failure do nothing.
  int Write(std::string_view bytes);
  // Closes and, for a temporary file, renames it over the target; 0 or errno (the temporary file
  // is then removed and the target keeps its old content). `sync` puts the bytes on the disk
  // before the rename.
  int Commit(bool sync = false);

  // Whether the target is written in place rather than through a temporary file.
  bool in_place() const { return fd_ >= 0 && temp_path_.empty(); }

 private:
  int OpenInPlace(const std::string& real_path);
  void Discard();

  int fd_ = -1;
  int error_ = 0;
  std::string temp_path_;   // empty when writing in place
  std::string final_path_;  // the real target, symlinks resolved
};

}  // namespace tv::files

#endif  // TRELVANE_OVERWRITE_FILE_H_
