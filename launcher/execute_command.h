// The command-execution callback: one command line through the command interpreter.
#ifndef TRELVANE_LAUNCHER_EXECUTE_COMMAND_H_
#define TRELVANE_LAUNCHER_EXECUTE_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "trelvane/child_process.h"

namespace tv::launcher {

using tv::kCannotStart;  // the interpreter could not be started

// The interpreter: $COMSPEC when set and not empty, else /bin/sh.
std::string InterpreterPath();

// The argument vector of the child: interpreter, "-c", the command, with " >/dev/null" appended
// when quiet. The command is not cut: the redirection must stay whole, whatever the length.
std::vector<std::string> InterpreterArguments(const std::string& interpreter,
                                              const std::string& command, bool quiet);

// Starts the interpreter with the command (no shell of ours in between), waits for it and answers
// its exit code; killed by signal n gives 128+n; an interpreter that cannot be started gives 127.
// The child inherits the standard handles, the environment and default signal handling.
int RunCommand(const std::string& interpreter, const std::string& command, bool quiet);

// The callback stored in LauncherRecord::executeCommand: "Kernel.Exec.Quiet" from the kernel, the
// console flushed and its terminal mode handed back while the child runs.
int32_t ExecuteCommand(const uint8_t* cmd);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_EXECUTE_COMMAND_H_
