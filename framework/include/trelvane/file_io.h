// Plain POSIX file work shared by folian and hatcher: files written under a temporary name and
// renamed when complete, text lists appended under an exclusive lock, and the small name rules of
// placed files. Nothing here talks to the kernel; failures come back as errno values.
#ifndef TRELVANE_FILE_IO_H_
#define TRELVANE_FILE_IO_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tv::files {

// A new file that appears at its final path only when Commit succeeds. The bytes go to a hidden
// temporary file in the same folder (".tv-XXXXXXXXXXXXXXXX.part", created with O_EXCL), which
// Commit renames over the final path, replacing any file of that name. A reader of the folder
// never sees half a file. Destroying it without Commit removes the temporary file.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // 0 or the errno of creating the temporary file (ENAMETOOLONG, ENOENT, EACCES ...). The file
  // gets `mode` under the umask, as open(..., O_CREAT, mode) would give it.
  int Open(const std::string& final_path, unsigned mode = 0666);
  // 0 or the errno of the first failing write; later writes after a failure do nothing.
  int Write(std::string_view bytes);
  // Told the bytes copied so far after each block of a copy (a progress line for large files).
  using CopyProgress = std::function<void(uint64_t copied)>;
  // Copies everything from `fd` (from its current offset to its end); 0 or errno.
  int CopyFrom(int fd, const CopyProgress& progress = {});
  // Closes and renames; 0 or errno (the temporary file is removed on failure). `sync` puts the
  // bytes on the disk before the rename and the folder's entry after it, so that after a power
  // loss the path holds the new file, never the old one or an empty one. An error of that last
  // folder sync comes back with the new file already in place.
  int Commit(bool sync = false);
  int fd() const { return fd_; }

 private:
  void Discard();
  int fd_ = -1;
  int error_ = 0;
  std::string temp_path_;
  std::string final_path_;
};

// Replaces the file at `path` by `bytes` through an AtomicFile (`sync` as for Commit); on failure
// the old file stays as it was. 0 or errno.
int ReplaceFile(const std::string& path, std::string_view bytes, bool sync);

// Outcome of CopyFileAtomic: which side failed and the errno.
struct CopyOutcome {
  enum Side { kOk, kSource, kDestination } side = kOk;
  int error = 0;
};

// Copies `source` to `destination` through an AtomicFile (kernel-side copies where the file system
// offers them, else large read/write blocks). Every read and write is checked; on any failure the
// destination is left as it was.
CopyOutcome CopyFileAtomic(const std::string& source, const std::string& destination,
                           const AtomicFile::CopyProgress& progress = {});

// Appends `bytes` to the text file at `path`, creating it when missing, while holding an exclusive
// flock on it, so two runs never interleave their lines. Before appending, a Ctrl-Z (0x1A) among
// the last 128 bytes cuts the file at the first such byte. When the append fails the file is cut
// back to its length before the append. 0 or errno.
int AppendLocked(const std::string& path, std::string_view bytes);

// Size in bytes of the file, -1 when it cannot be opened.
int64_t FileSizeOf(const std::string& path);

// Whether `name` may become the last component of a path: not empty, at most 255 bytes, not "."
// or "..", no '/', no control bytes (below 0x20, and 0x7F). Dots elsewhere are ordinary bytes.
bool IsPlainFileName(std::string_view name);

// The name of a saved .inf: the first dot-separated word of the file name (leading dots skipped),
// a dot, and the extension of the .inf name (at most 3 bytes, empty when it has none).
// readme.zip + FILE.INF -> readme.INF; archive.tar.gz -> archive.INF.
std::string InfFileName(std::string_view file_name, std::string_view inf_name);

// Whether a directory path names the root ("/", the drive root of the old system): it has no
// parent to hold a directory description.
bool IsRootDirectory(std::string_view directory);

// The mode that open(..., O_CREAT, mode) would give a new file under the process's umask. For
// files made another way (mkstemp makes 0600) that then get their mode with fchmod, so that what
// we create honours the umask as every other file does.
unsigned ModeUnderUmask(unsigned mode);

}  // namespace tv::files

#endif  // TRELVANE_FILE_IO_H_
