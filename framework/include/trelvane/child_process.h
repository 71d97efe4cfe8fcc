// Running a command line through the command interpreter as a child process: started here,
// waited for by the caller, so that a caller may keep several running at once.
#ifndef TRELVANE_CHILD_PROCESS_H_
#define TRELVANE_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>

namespace tv {

inline constexpr int kCannotStart = 127;  // what a shell answers for a command it cannot run

// The interpreter: $COMSPEC when set and not empty, else /bin/sh.
std::string InterpreterPath();

// Starts `interpreter -c command`, in `directory` when it is not empty, with the standard handles,
// the environment, SIGPIPE at its default and an empty signal mask; stdout goes to /dev/null when
// `quiet_stdout`. 0 and *pid, or the errno of the failure.
int StartShellCommand(const std::string& interpreter, const std::string& command,
                      const std::string& directory, bool quiet_stdout, pid_t* pid);

// Waits for the child `pid` and answers its exit code; killed by signal n gives 128+n; a child that
// cannot be waited for gives kCannotStart.
int WaitForChild(pid_t pid);

}  // namespace tv

#endif  // TRELVANE_CHILD_PROCESS_H_
