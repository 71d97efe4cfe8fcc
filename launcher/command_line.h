// The joined command line: the program's full path followed by its parameters, each after one
// blank, cut at 255 bytes. It is shown in the log's banner and nothing else: the commands read the
// argument vector, whole.
#ifndef TRELVANE_LAUNCHER_COMMAND_LINE_H_
#define TRELVANE_LAUNCHER_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace tv::launcher {

// The words one program argument stands for, read the way a command-line parameter is read on the
// console the system was made for: double quotes are removed, runs of blanks and control characters
// (bytes 0x00-0x20) separate words, and an argument that leaves no word (an empty "" or only
// blanks) gives nothing. So the shell argument "a b" shows in the joined text as the words a and b.
std::vector<std::string> ParameterWords(std::string_view argument);

// Joins the path and the arguments: the path cut to 255 bytes, then for every word one blank and
// the word, the text cut to 255 bytes after each step (words past the cut are lost).
std::string JoinCommandLine(std::string_view program_path,
                            const std::vector<std::string>& arguments);

// The program's own full path: /proc/self/exe, else the real path of argv[0], else argv[0].
std::string ProgramPath(const char* argv0);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_COMMAND_LINE_H_
