// The command-execution callback: the interpreter, quiet mode and exit codes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/execute_command.h"
#include "tests/support/harness.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::launcher {
namespace {

// Runs `body` with file descriptor 1 sent into a file and answers what was written there.
template <typename F>
std::string CaptureStdout(const test::TempDir& dir, F body) {
  std::string path = (dir / "stdout").string();
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = dup(1);
  dup2(file, 1);
  close(file);
  body();
  dup2(saved, 1);
  close(saved);
  return test::ReadFile(path);
}

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(LauncherExecute, InterpreterAndArguments) {
  {
    ScopedEnv env("COMSPEC", nullptr);
    EXPECT_EQ(InterpreterPath(), "/bin/sh");
  }
  {
    ScopedEnv env("COMSPEC", "");
    EXPECT_EQ(InterpreterPath(), "/bin/sh");
  }
  {
    ScopedEnv env("COMSPEC", "/bin/bash");
    EXPECT_EQ(InterpreterPath(), "/bin/bash");
  }
  EXPECT_EQ(InterpreterArguments("/bin/sh", "ls", false),
            (std::vector<std::string>{"/bin/sh", "-c", "ls"}));
  EXPECT_EQ(InterpreterArguments("/bin/sh", "ls", true),
            (std::vector<std::string>{"/bin/sh", "-c", "ls >/dev/null"}));
  // A command of 255 bytes keeps its whole redirection: nothing is cut.
  std::string longest(255, 'x');
  EXPECT_EQ(InterpreterArguments("/bin/sh", longest, true)[2], longest + " >/dev/null");
}

TEST(LauncherExecute, QuietSendsTheOutputAway) {
  test::TempDir dir;
  std::string loud =
      CaptureStdout(dir, [] { EXPECT_EQ(RunCommand("/bin/sh", "echo out", false), 0); });
  EXPECT_EQ(loud, "out\n");
  std::string quiet =
      CaptureStdout(dir, [] { EXPECT_EQ(RunCommand("/bin/sh", "echo out", true), 0); });
  EXPECT_EQ(quiet, "");
}

TEST(LauncherExecute, ExitCodes) {
  struct Case {
    const char* interpreter;
    const char* command;
    int want;
  };
  const Case cases[] = {
      {"/bin/sh", "exit 3", 3},
      {"/bin/sh", "true", 0},
      {"/bin/sh", "exit 255", 255},
      {"/bin/sh", "kill -TERM $$", 128 + 15},  // killed by a signal
      {"/bin/sh", "no-such-command-here 2>/dev/null", 127},
      {"/nonexistent", "true", kCannotStart},  // the interpreter cannot be started
      {"/etc/passwd", "true", kCannotStart},   // not a program
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunCommand(c.interpreter, c.command, false), c.want)
        << c.interpreter << " " << c.command;
}

TEST(LauncherExecute, CallbackUsesComspec) {
  ScopedEnv env("COMSPEC", "/nonexistent");
  uint8_t cmd[] = {4, 't', 'r', 'u', 'e'};
  EXPECT_EQ(ExecuteCommand(cmd), kCannotStart);
  ScopedEnv sh("COMSPEC", "/bin/sh");
  uint8_t exit3[] = {6, 'e', 'x', 'i', 't', ' ', '3'};
  EXPECT_EQ(ExecuteCommand(exit3), 3);
}

// The callback asks the kernel for "Kernel.Exec.Quiet" at every call.
TEST(LauncherExecute, CallbackFollowsKernelExecQuiet) {
  test::TempDir dir;
  ScopedEnv env("COMSPEC", nullptr);
  ShortString name("Kernel.Exec.Quiet");
  ShortString echo("echo out");
  varSet(name.pas(), ShortString("Yes").pas());
  EXPECT_EQ(CaptureStdout(dir, [&] { EXPECT_EQ(ExecuteCommand(echo.pas()), 0); }), "");
  varSet(name.pas(), ShortString("No").pas());
  EXPECT_EQ(CaptureStdout(dir, [&] { EXPECT_EQ(ExecuteCommand(echo.pas()), 0); }), "out\n");
}

}  // namespace
}  // namespace tv::launcher
