// The table of commands: names, usage, and whether a command needs the configuration.
#ifndef TRELVANE_KERNEL_COMMANDS_COMMAND_TABLE_H_
#define TRELVANE_KERNEL_COMMANDS_COMMAND_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "kernel/commands/commands.h"

namespace tv::kernel {

// How much of the node a command needs around it.
enum class CommandRun {
  kFull,          // configuration, log, plug-ins loaded and started
  kPluginsAsked,  // configuration, log, plug-ins loaded and asked, none started (check)
  kConfigOnly,    // the configuration only: no log, no plug-ins (config)
};

struct CommandInfo {
  const char* name;
  int (*run)(const CommandArgs& args);
  const char* usage;    // the arguments, e.g. "FILE AREA [DESCRIPTION...]"
  const char* summary;  // one line for help
  bool needs_config;    // false: runs without configuration, log or plug-ins
  // The plug-in the command cannot work without; when it fails to start, the run is fatal.
  const char* needs_service = nullptr;
  CommandRun run_kind = CommandRun::kFull;
  bool hidden = false;  // left out of help: a helper for scripts (the shell completion)
};

const std::vector<CommandInfo>& Commands();
// Case-insensitive; another name of a command (toss for import) finds it too.
const CommandInfo* FindCommand(std::string_view name);
// For a command of another tosser that trelvane calls otherwise (hpt's pack): what it is called
// here, as "...; did you mean import?". "" for any other word.
std::string ForeignCommandHint(std::string_view name);
// The closest command name to a mistyped one, or "" when none is close.
std::string SuggestCommand(std::string_view name);
// "usage: trelvane [-c FILE] [-q] [-m] COMMAND [ARGS]"
std::string UsageLine();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_COMMANDS_COMMAND_TABLE_H_
