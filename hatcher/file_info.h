// hatcher's file-info block: the kernel variables "Hatcher.FileInfo.*" and "Hatcher.Fileecho.*"
// that the sender of code 0x2000 sets, read afresh in table order at the start of every run.
#ifndef TRELVANE_HATCHER_FILE_INFO_H_
#define TRELVANE_HATCHER_FILE_INFO_H_

#include <cstdint>
#include <string>

#include "trelvane/file_plugin.h"
#include "trelvane/kernel_api.h"

namespace tv::hatcher {

// The shared fields (files::FileBlock) and hatcher's own. The lists belong to the kernel.
struct FileInfo : files::FileBlock {
  std::string file_echo;
  std::string tic_name;  // template of the .tic file's name
  std::string tic_dir;   // absolute, with '/', expanded; empty when not set
  TvHandle tic_lines = 0;
  // Trimmed, absolute, with '/', expanded; empty when not set. While the block is read, the
  // expansions of the .tic folder and of this field still see the previous run's value.
  std::string inbound;
  uint32_t crc = 0;  // set by the .tic step; 0 before it
};

// A new USER macro set with the hatcher macros of `info` as they stand now. The caller frees it.
TvHandle NewHatcherMacroSet(const FileInfo& info);

// crc = 0, then the block in table order.
void ReadFileInfo(FileInfo& info);

}  // namespace tv::hatcher

#endif  // TRELVANE_HATCHER_FILE_INFO_H_
