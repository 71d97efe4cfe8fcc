// hatcher's file-info block: the kernel variables "Hatcher.FileInfo.*" and "Hatcher.Fileecho.*"
// that the sender of code 0x2000 sets, read afresh in table order at the start of every run.
#ifndef TRELVANE_HATCHER_FILE_INFO_H_
#define TRELVANE_HATCHER_FILE_INFO_H_

#include <cstdint>
#include <string>

#include "trelvane/kernel_api.h"

namespace tv::hatcher {

// The lists belong to the kernel: the plug-in reads them and never frees them.
struct FileInfo {
  std::string area;
  std::string sender_name;
  std::string sender_address;
  std::string receiver_name;
  std::string receiver_address;
  std::string subject;
  std::string temp_file;  // absolute
  std::string file_name;  // trimmed; the archive steps change its extension
  std::string packer;     // upper-cased
  std::string repacker;   // upper-cased
  bool convert = false;
  std::string diz_name;
  TvHandle diz_lines = 0;
  bool diz = false;
  std::string inf_name;
  TvHandle inf_lines = 0;
  bool inf = false;
  std::string file_echo;
  std::string tic_name;  // template of the .tic file's name
  std::string tic_dir;   // absolute, with '/', expanded; empty when not set
  TvHandle tic_lines = 0;
  // Trimmed, absolute, with '/', expanded; empty when not set. While the block is read, the
  // expansions of the .tic folder and of this field still see the previous run's value.
  std::string inbound;
  bool list = false;
  std::string list_file_name;  // read only when `list`
  uint32_t crc = 0;            // set by the .tic step; 0 before it
};

// A new USER macro set with the hatcher macros of `info` as they stand now. The caller frees it.
TvHandle NewHatcherMacroSet(const FileInfo& info);

// crc = 0, then the block in table order.
void ReadFileInfo(FileInfo& info);

}  // namespace tv::hatcher

#endif  // TRELVANE_HATCHER_FILE_INFO_H_
