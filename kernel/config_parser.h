// The configuration file syntax:
//
//   # comment            a whole line starting with '#' or ';' (blanks before it allowed)
//   KEY value            the value is the rest of the line, blanks at both ends removed; double
//                        quotes keep blanks and "" inside them is one quote; ${NAME} is the
//                        environment variable NAME (an unset one is an error)
//   Include FILE         another file, relative to the including one; cycles are refused
//   Block|Area|Archiver|Link NAME ... End
//                        a named block at the top level of a file, ended in the same file
//
// Any byte sequence ends either in a loaded configuration or in one error with the file, the line
// and the reason: control bytes, over-long keys or values, too deep or too many includes are
// errors, never a crash or a hang.
#ifndef TRELVANE_KERNEL_CONFIG_PARSER_H_
#define TRELVANE_KERNEL_CONFIG_PARSER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/config.h"

namespace tv::kernel {

struct ConfigError {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string reason;
  std::string Text() const;  // "FILE:LINE: REASON"
};

struct ConfigData {
  std::string path;                                          // the top file as given
  std::vector<std::pair<std::string, std::string>> globals;  // in file order
  std::vector<std::unique_ptr<ConfigBlock>> blocks;          // in file order
};

inline constexpr int kMaxIncludeDepth = 32;
inline constexpr int kMaxIncludedFiles = 4096;
inline constexpr size_t kMaxConfigBytes = 64u << 20;  // all files of one configuration together

bool ParseConfigFile(const std::string& path, ConfigData* out, ConfigError* error);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_PARSER_H_
