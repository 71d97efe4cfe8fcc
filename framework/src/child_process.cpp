/*
 * Starts a shell command as a child process with posix_spawn and waits for its exit code. The
 * interpreter comes from COMSPEC, or /bin/sh when COMSPEC is unset or empty, and it runs as
 * "interpreter -c command". StartShellCommand returns the posix_spawn error number and fills *pid.
 * WaitForChild turns the wait status into one number.
 */
#include "trelvane/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace tv {

std::string InterpreterPath() {
  const char* comspec = getenv("COMSPEC");
  return comspec != nullptr && comspec[0] != '\0' ? std::string(comspec) : std::string("/bin/sh");
}

int StartShellCommand(const std::string& interpreter, const std::string& command,
                      const std::string& directory, bool quiet_stdout, pid_t* pid) {
  std::string dash_c = "-c";
  std::string in = interpreter, cmd = command;
  // argv needs char* that can be written to, so the strings are copied into locals that outlive
  // the posix_spawn call.
  std::vector<char*> argv = {in.data(), dash_c.data(), cmd.data(), nullptr};

  // Our process may ignore SIGPIPE (a closed console must not end the run); the child gets the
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child changes folder; the working directory of this process is left as it is.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // Only stdout goes to /dev/null; stderr still reaches the console.
  if (quiet_stdout)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  int rc = posix_spawn(pid, interpreter.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  // Waits again when a signal interrupts the wait. Any other error reports kCannotStart.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kCannotStart;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal becomes 128 plus the signal number, so SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kCannotStart;
}

}  // namespace tv
