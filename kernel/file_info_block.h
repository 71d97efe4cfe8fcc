// The file-info block of FOLIAN and HATCHER: the Folian.FileInfo.* / Hatcher.FileInfo.* (and
// Hatcher.Fileecho*) variables, filled from the keys of the same names in a configuration block,
// else the global keys, before code 0x2000 goes to the service. Used by `place`, `hatch` and the
// decoding of files carried in mail.
#ifndef TRELVANE_KERNEL_FILE_INFO_BLOCK_H_
#define TRELVANE_KERNEL_FILE_INFO_BLOCK_H_

#include <string>
#include <vector>

#include "kernel/config.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

enum class FileService { kFolian, kHatcher };

const char* FileServiceName(FileService service);  // "FOLIAN", "HATCHER"
const char* FileInfoPrefix(FileService service);   // "Folian.FileInfo.", "Hatcher.FileInfo."

// The kernel lists made for one block; freed when this object goes.
class FileInfoLists {
 public:
  FileInfoLists() = default;
  FileInfoLists(const FileInfoLists&) = delete;
  FileInfoLists& operator=(const FileInfoLists&) = delete;
  ~FileInfoLists();
  TvHandle Make(const std::vector<std::string>& items);

 private:
  std::vector<TvHandle> lists_;
};

// Sets every variable of the service's block from the key of the same name in `block` (nullptr:
// none), else the global key; a key that is set nowhere empties its variable. Multi-valued keys
// become kernel lists (owned by *lists) set as PointerText.
void FillFileInfoFromConfig(FileService service, const ConfigBlock* block, FileInfoLists* lists);

// What the sender knows about the file itself; every field is set as given.
struct FileFacts {
  std::string area;
  std::string sender_name, sender_address;
  std::string receiver_name, receiver_address;
  std::string subject;
  std::string temp_file;  // the bytes
  std::string file_name;  // the name the file is to bear
};
void SetFileFacts(FileService service, const FileFacts& facts);

// A private folder under the state folder (state/tmp, else $TMPDIR or /tmp) for the temporary file,
// removed with everything in it (work copies of a packer included) when this object goes.
class FileTempFolder {
 public:
  FileTempFolder() = default;
  FileTempFolder(const FileTempFolder&) = delete;
  FileTempFolder& operator=(const FileTempFolder&) = delete;
  ~FileTempFolder();
  bool Make();
  const std::string& path() const { return path_; }
  static std::string Parent();

 private:
  std::string path_;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_FILE_INFO_BLOCK_H_
