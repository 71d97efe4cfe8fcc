// The lines of a fidoconfig file (the configuration Husky's tools read) as its own library reads
// them: `include` followed (a relative name is taken from the folder the program runs in, as
// fidoconfig opens it), `set NAME=VALUE` and [NAME] expanded (a name `set` does not know is an
// environment variable; [OS] is UNIX, [module] is hpt unless the environment sets it),
// `if`/`ifdef`/`ifndef`/`elseif`/`else`/`endif` evaluated, `commentChar`, and lines ending in
// " \" joined to the next. What cannot be read the way fidoconfig would (a missing include, an
// include loop, a misplaced `else`, an unset variable, a command in backquotes, which is never
// run) becomes a note naming the file and the line; the reading goes on with the next line.
#ifndef TRELVANE_KERNEL_CONVERT_FIDOCONFIG_READER_H_
#define TRELVANE_KERNEL_CONVERT_FIDOCONFIG_READER_H_

#include <string>
#include <vector>

namespace tv::kernel::convert {

// Where a line of the fidoconfig stands.
struct FcSpot {
  std::string file;
  int line = 0;
};

// What the reading found wrong, at its place.
struct FcNote {
  FcSpot spot;
  std::string id;      // convert.include.missing, ...
  std::string reason;  // one line, for the comment and standard error
};

// One line that is neither a comment nor a directive of the reading: the keyword and the rest,
// variables expanded, comment removed, blanks at both ends removed.
struct FcLine {
  FcSpot spot;
  std::string text;
};

// Either a line to convert or a note, in reading order.
struct FcItem {
  bool is_note = false;
  FcLine line;
  FcNote note;
};

struct FcReadResult {
  std::vector<FcItem> items;
  int files = 0;  // files read, the top one included
  int lines = 0;  // physical lines read
};

inline constexpr int kFcMaxIncludeDepth = 32;
inline constexpr int kFcMaxFiles = 4096;
inline constexpr size_t kFcMaxBytes = 64u << 20;  // all files together

// Reads `path` and what it includes. False, with *error, only when the top file cannot be read;
// every other fault is a note among the items.
bool ReadFidoconfig(const std::string& path, FcReadResult* out, std::string* error);

}  // namespace tv::kernel::convert

#endif  // TRELVANE_KERNEL_CONVERT_FIDOCONFIG_READER_H_
