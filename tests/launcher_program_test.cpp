// The real trelvane program: exit codes, the memory line, a closed console, a real terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv::launcher {
namespace {

namespace fs = std::filesystem;

std::string Program() {
  return (fs::path(TV_BIN_DIR) / "trelvane").string();
}

// A node whose only plug-in is the quiet test plug-in: `plugins` loads it and ends with 0.
fs::path QuietNode(const test::TempDir& dir) {
  return test::WriteConfig(dir.path(), std::string("Plugin CRASH ") + TV_CRASH_PLUGIN + "\n");
}

int Decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

TEST(LauncherProgram, ExitCodeIsTheKernelsByte) {
  test::TempDir dir;
  fs::path cfg = QuietNode(dir);
  EXPECT_EQ(test::RunProgram(dir.path(), {"-c", cfg.string(), "plugins"}).exit_code, 0);
  EXPECT_EQ(test::RunProgram(dir.path(), {"-c", cfg.string(), "no-such-command"}).exit_code, 64);
  EXPECT_EQ(test::RunProgram(dir.path(), {"-c", cfg.string(), "-x", "version"}).exit_code, 64);
  test::WriteFile(dir / "broken.cfg", "Block\n");
  EXPECT_EQ(
      test::RunProgram(dir.path(), {"-c", (dir / "broken.cfg").string(), "plugins"}).exit_code, 78);
}

TEST(LauncherProgram, MemoryLineOnlyWhenAsked) {
  test::TempDir dir;
  fs::path cfg = QuietNode(dir);
  test::RunResult with = test::RunProgram(dir.path(), {"-c", cfg.string(), "-m", "plugins"});
  EXPECT_EQ(with.exit_code, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      with.console, m, std::regex("\n    In asshole ([0-9]{1,3}(,[0-9]{3})*) bytes\\.\n$")))
      << with.console;
  test::RunResult without = test::RunProgram(dir.path(), {"-c", cfg.string(), "plugins"});
  EXPECT_EQ(without.console.find("In asshole"), std::string::npos);
}

// Standard output closed, or a pipe whose reader has gone: the run still ends normally.
TEST(LauncherProgram, ClosedConsoleDoesNotCrash) {
  test::TempDir dir;
  fs::path cfg = QuietNode(dir);
  std::vector<std::string> args{Program(), "-c", cfg.string(), "-m", "plugins"};
  std::vector<char*> argv = Argv(args);

  pid_t pid = fork();
  if (pid == 0) {
    close(1);
    close(2);
    execv(argv[0], argv.data());
    _exit(120);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(Decode(status), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads
  pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(120);
  }
  close(fds[1]);
  waitpid(pid, &status, 0);
  EXPECT_EQ(Decode(status), 0);
  // The log still holds the run.
  EXPECT_FALSE(test::ReadFile(dir / "raw.log").empty());
}

// The memory line on a real terminal: its colours, then the attribute the console started with.
TEST(LauncherProgram, MemoryLineColoursOnATerminal) {
  test::TempDir dir;
  fs::path cfg = QuietNode(dir);
  std::vector<std::string> args{Program(), "-c", cfg.string(), "-m", "plugins"};
  std::vector<char*> argv = Argv(args);
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 50;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("NO_COLOR");
    setenv("LANG", "C.UTF-8", 1);
    execv(argv[0], argv.data());
    _exit(120);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(Decode(status), 0);
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\x1b\\[0;91m    In asshole \x1b\\[0;97m[0-9,]+\x1b\\[0;91m bytes\\.")))
      << out;
  // The terminal is left in its own colours.
  EXPECT_NE(out.rfind("\x1b[0m"), std::string::npos) << out;
  EXPECT_GT(out.rfind("\x1b[0m"), out.rfind(" bytes.")) << out;
}

}  // namespace
}  // namespace tv::launcher
