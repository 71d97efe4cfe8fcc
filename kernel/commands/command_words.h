// Checks on the words a command takes from its command line. The arguments reach the commands
// whole; only a word that has to cross the kernel interface as a short string (an area tag, a
// description that becomes a subject) is bounded, and it is refused rather than cut: a cut tag
// could name another area, a cut description would be stored without a word of warning.
#ifndef TRELVANE_KERNEL_COMMANDS_COMMAND_WORDS_H_
#define TRELVANE_KERNEL_COMMANDS_COMMAND_WORDS_H_

#include <string>
#include <string_view>

#include "kernel/commands/commands.h"

namespace tv::kernel {

// True when `word` fits a short string (255 bytes). Otherwise logs kernel.word.too.long with the
// command, `what` the word stands for (e.g. "area") and the word's length, shows it on the console
// even under -q (it is a usage error: nothing was done), and answers false; the command then ends
// with kExitUsage.
bool WordFits(std::string_view command, std::string_view what, std::string_view word);

// The words from index `from` on, joined with single blanks: free text such as a description.
std::string RestOfLine(const CommandArgs& args, size_t from);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_COMMANDS_COMMAND_WORDS_H_
