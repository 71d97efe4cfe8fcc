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
// Any byte sequence ends either in a loaded configuration or in one error with the file, the line,
// the reason and the line itself with a caret under the place: control bytes, over-long keys or
// values, too deep or too many includes are errors, never a crash or a hang.
#ifndef TRELVANE_KERNEL_CONFIG_PARSER_H_
#define TRELVANE_KERNEL_CONFIG_PARSER_H_

#include <cstdint>
#include <functional>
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
  std::string source;  // the line as written (without its end), when line > 0
  int column = -1;     // byte offset in `source` the error points at; -1: none
  // "FILE:LINE: REASON", then, when there is a column, the line and a caret under that byte:
  //   main.cfg:3: unterminated quote
  //   Subject "open
  //           ^
  // Control bytes of the line are shown as '?' and a tab as one blank, so that every byte takes
  // one column; a long line is shown as a window around the caret, cut ends marked "...".
  std::string Text() const;
};

struct ConfigData {
  std::string path;                                          // the top file as given
  std::vector<std::pair<std::string, std::string>> globals;  // in file order
  std::vector<ConfigSpot> global_spots;                      // one per entry of `globals`
  std::vector<std::unique_ptr<ConfigBlock>> blocks;          // in file order
};

inline constexpr int kMaxIncludeDepth = 32;
inline constexpr int kMaxIncludedFiles = 4096;
inline constexpr size_t kMaxConfigBytes = 64u << 20;  // all files of one configuration together

// Two names of one file have the same id (device and inode for files on disk): include cycles are
// found through it.
struct ConfigFileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
};

// Reads one whole file of at most `limit` bytes into *data; false with a reason otherwise.
using ConfigFileReader =
    std::function<bool(const std::string& path, size_t limit, std::string* data,
                       std::string* reason, ConfigFileId* id)>;

// Parses the file `path` and what it includes. The files are read from disk, or through `reader`
// when one is given (the fuzz target reads from memory so that nothing outside it is touched).
bool ParseConfigFile(const std::string& path, ConfigData* out, ConfigError* error,
                     const ConfigFileReader& reader = {});

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_PARSER_H_
