/*
 * Runs one command line for the kernel through a command interpreter, as the ExecuteCommand
 * callback. ExecuteCommand copies the length-prefixed command and reads the quiet flag from the
 * kernel. It hands the terminal back to the child before RunCommand and takes it again afterwards.
 * RunCommand builds the argument vector, starts the child and waits for its exit code.
 */
#include "launcher/execute_command.h"

#include "launcher/console.h"
#include "trelvane/child_process.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::launcher {

namespace {

constexpr char kQuietRedirect[] = " >/dev/null";
constexpr char kExecQuietVar[] = "Kernel.Exec.Quiet";

}  // namespace

std::string InterpreterPath() {
  return tv::InterpreterPath();
}

std::vector<std::string> InterpreterArguments(const std::string& interpreter,
                                              const std::string& command, bool quiet) {
  return {interpreter, "-c", quiet ? command + kQuietRedirect : command};
}

int RunCommand(const std::string& interpreter, const std::string& command, bool quiet) {
  pid_t pid = 0;
  // Only element 2 is passed, the command with the redirection already appended when quiet. The
  // interpreter goes in separately.
  if (StartShellCommand(interpreter, InterpreterArguments(interpreter, command, quiet)[2], "",
                        /*quiet_stdout=*/false, &pid) != 0)
    return kCannotStart;
  return WaitForChild(pid);
}

int32_t ExecuteCommand(const uint8_t* cmd) {
  std::string command = FromPas(cmd);  // our own copy
  bool quiet = varGetBool(ShortString(kExecQuietVar).pas()) != 0;
  Console* console = ProcessConsole();
  if (console != nullptr) console->SuspendForChild();
  int code = RunCommand(InterpreterPath(), command, quiet);
  if (console != nullptr) console->ResumeAfterChild();
  return code;
}

}  // namespace tv::launcher
