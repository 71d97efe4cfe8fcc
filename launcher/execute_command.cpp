#include "launcher/execute_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "launcher/console.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

extern char** environ;

namespace tv::launcher {

namespace {

constexpr char kQuietRedirect[] = " >/dev/null";
constexpr char kExecQuietVar[] = "Kernel.Exec.Quiet";

}  // namespace

std::string InterpreterPath() {
  const char* comspec = getenv("COMSPEC");
  return comspec != nullptr && comspec[0] != '\0' ? std::string(comspec) : std::string("/bin/sh");
}

std::vector<std::string> InterpreterArguments(const std::string& interpreter,
                                              const std::string& command, bool quiet) {
  return {interpreter, "-c", quiet ? command + kQuietRedirect : command};
}

int RunCommand(const std::string& interpreter, const std::string& command, bool quiet) {
  std::vector<std::string> args = InterpreterArguments(interpreter, command, quiet);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The launcher ignores SIGPIPE (a closed console must not end the run); the child gets the
  // default back, and an empty signal mask. Caught signals fall back to default by exec itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, interpreter.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return kCannotStart;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kCannotStart;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kCannotStart;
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
