// Progress lines of long commands: drawn with a carriage return on a terminal (a real pseudo-
// terminal here), never into a pipe, and not at all with -q.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the real program on a pseudo-terminal in `dir`; answers everything it wrote there.
std::string OnTerminal(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {std::string(TV_BUILD_DIR) + "/bin/trelvane"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 50;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return std::string();
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    alarm(60);  // bounded: a hung run ends with SIGALRM
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// A carriage return that rewrites the line, not the end of a line the terminal gave CR LF.
bool HasRewrite(const std::string& out, const std::string& text) {
  return out.find("\r" + text) != std::string::npos;
}

TEST(ProgressLine, OnATerminalOnlyAndNotWhenQuiet) {
  TempDir dir;
  fs::path cfg = test::WriteConfig(
      dir.path(), "Inbound " + (dir / "inbound").string() + "\nFolian.Repack.Directory " +
                      (dir / "repack").string() +
                      "\nArea NODE.FILES\n  Folian.FileInfo.DirFilename " +
                      (dir / "files").string() + "\nEnd\n" +
                      "Area LOCAL.ECHO\n  Type Msg\n  Path " + (dir / "echo").string() + "\nEnd\n");
  fs::create_directories(dir / "inbound");
  // A packet that is no packet: it is set aside, and it still counts as done.
  test::WriteFile(dir / "inbound" / "0000abcd.pkt", std::string(20, 'x'));
  test::WriteFile(dir / "big.bin", std::string(3u << 20, 'b'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the start of the progress line
  };
  const Case cases[] = {
      {"import", {"import"}, "import: 1/1 packets, 0 messages, "},
      {"export", {"export", "LOCAL.ECHO"}, "export: 1/1 areas, 0 messages to send"},
      {"place of a large file",
       {"place", "big.bin", "NODE.FILES", "a big file"},
       "place: 3.0 MB of 3.0 MB copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-c", cfg.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each run sets the packet that is none aside: it is put back before every run.
    auto packet_back = [&] {
      test::WriteFile(dir / "inbound" / "0000abcd.pkt", std::string(20, 'x'));
    };
    std::string terminal = OnTerminal(dir.path(), args);
    EXPECT_TRUE(HasRewrite(terminal, c.line)) << terminal;

    std::vector<std::string> quiet = {"-c", cfg.string(), "-q"};
    quiet.insert(quiet.end(), c.args.begin(), c.args.end());
    packet_back();
    std::string silent = OnTerminal(dir.path(), quiet);
    EXPECT_EQ(silent.find(c.line), std::string::npos) << silent;

    packet_back();
    test::RunResult piped = test::RunProgram(dir.path(), args);
    EXPECT_EQ(piped.console.find('\r'), std::string::npos) << piped.console;
    EXPECT_EQ(piped.console.find(c.line), std::string::npos) << piped.console;
    packet_back();
  }
}

}  // namespace
}  // namespace tv
