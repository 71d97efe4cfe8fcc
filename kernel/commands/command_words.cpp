#include "kernel/commands/command_words.h"

#include <vector>

#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"

namespace tv::kernel {

bool WordFits(std::string_view command, std::string_view what, std::string_view word) {
  if (word.size() <= kMaxText) return true;
  std::vector<std::string> args{std::string(command), std::string(what),
                                std::to_string(word.size())};
  LogWrite("kernel.word.too.long", args);
  // The log echoes errors on the console unless the run is quiet; a usage error is shown anyway.
  if (Run().quiet) ConsoleWrite("trelvane: " + LogText("kernel.word.too.long", args), true, true);
  return false;
}

std::string RestOfLine(const CommandArgs& args, size_t from) {
  std::string text;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return text;
}

}  // namespace tv::kernel
