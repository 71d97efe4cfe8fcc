// folian's file-info block: the kernel variables "Folian.FileInfo.*" that the sender of code
// 0x2000 sets, read afresh in table order at the start of every run.
#ifndef TRELVANE_FOLIAN_FILE_INFO_H_
#define TRELVANE_FOLIAN_FILE_INFO_H_

#include <string>

#include "trelvane/file_plugin.h"
#include "trelvane/kernel_api.h"

namespace tv::folian {

// The shared fields (files::FileBlock) and folian's own. The lists belong to the kernel.
struct FileInfo : files::FileBlock {
  TvHandle bbs_lines = 0;
  std::string area_dir;   // expanded and trimmed; step 7 adds '/'
  std::string list_name;  // FILES.BBS-style list
  std::string list_dir;   // expanded; the area folder when empty
  bool pack_inf = false;
  std::string inf_dir;  // absolute, with '/', expanded; or empty
  bool dir_desc = false;
  std::string dir_desc_name;
  TvHandle dir_desc_lines = 0;
};

// A new USER macro set with the file macros of `info` as they stand now; `directory`, when not
// null, adds @directory. The caller frees the set.
TvHandle NewFileMacroSet(const FileInfo& info, const std::string* directory = nullptr);

// Reads the block in table order; path values are expanded with the macros of the fields read
// before them.
void ReadFileInfo(FileInfo& info);

}  // namespace tv::folian

#endif  // TRELVANE_FOLIAN_FILE_INFO_H_
