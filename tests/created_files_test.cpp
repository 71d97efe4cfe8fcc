// What the real program does with the files of a run it cannot or must not write as asked: a log
// that cannot be opened, and the modes of the files it creates under a strict umask.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

struct Ended {
  int exit_code = -1;
  std::string out, err;
};

// Runs the real program in `dir` with its standard output and error kept apart.
Ended RunApart(const fs::path& dir, const std::string& args) {
  std::string bin = (fs::path(TV_BIN_DIR) / "trelvane").string();
  std::string command =
      "cd '" + dir.string() + "' && '" + bin + "' " + args + " >.out 2>.err </dev/null";
  int status = std::system(command.c_str());
  Ended e;
  e.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  e.out = ReadFile(dir / ".out");
  e.err = ReadFile(dir / ".err");
  return e;
}

TEST(LogFile, ThatCannotBeOpenedEndsTheRunBeforeAnyWork) {
  struct Case {
    const char* name;
    const char* log_file;  // under the node folder
    const char* options;
  } cases[] = {
      {"its folder does not exist", "no/such/trelvane.log", ""},
      {"its folder does not exist, quiet", "no/such/trelvane.log", "-q"},
      {"it is a folder", "logs", "-q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "logs");
    std::string log = (dir / c.log_file).string();
    std::string cfg = BaseConfig(dir.path(), "Plugin ROUTEX\n");
    cfg.replace(cfg.find("LogFile "), cfg.find('\n') + 1, "LogFile " + log + "\n");
    WriteFile(dir / "trelvane.cfg", cfg);
    WriteFile(dir / "inbound/a.pkt", "packet bytes");
    Ended e = RunApart(dir.path(), std::string(c.options) + " -c trelvane.cfg import");
    EXPECT_EQ(e.exit_code, 73);
    EXPECT_NE(e.err.find(log), std::string::npos) << e.err;
    std::vector<RawLogLine> raw = ReadRawLog(dir / "raw.log");
    ASSERT_EQ(raw.size(), 1u);  // the reason, and nothing was done
    EXPECT_EQ(raw[0].id, "kernel.log.cannot.open");
    ASSERT_EQ(raw[0].args.size(), 2u);
    EXPECT_EQ(raw[0].args[0], log);
    EXPECT_FALSE(fs::exists(dir / "state"));
    EXPECT_TRUE(fs::exists(dir / "inbound/a.pkt"));
  }
}

// Modes of the regular files under `dir` that group or others may use, as "path mode" lines.
std::vector<std::string> OpenToOthers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & 077) != 0) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      out.push_back(e.path().string() + " " + mode);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A packet (it carries the link's password) posted, then tossed into a *.MSG netmail area: under
// umask 077 nothing the run creates may be read by anyone else.
TEST(CreatedFiles, HonourTheUmask) {
  TempDir dir;
  WriteConfig(dir.path(),
              "Plugin POSTOR\nPost.PathName " + (dir / "inbound").string() +
                  "\nPost.Format Packet\nPost.Area.Type Netmail\nPost.Name in????.pkt\n"
                  "Post.pkt.From 2:5020/1\nPost.pkt.To 2:5020/9999\nPost.pkt.Password SECRET\n"
                  "Link 2:5020/1\n  Password SECRET\nEnd\n"
                  "Area NETMAIL\n  Type Msg\n  Path netmail\n  Netmail Yes\nEnd\n");
  WriteFile(dir / "message.txt",
            "Msg.From: 2:5020/1,Hub Sysop\nMsg.To: 2:5020/9999,Node Sysop\nMsg.Subj: Hello\n\n"
            "Private words.\n");
  mode_t old = umask(077);
  RunResult post = RunProgram(dir.path(), {"-q", "-c", "trelvane.cfg", "post", "message.txt"});
  std::vector<std::string> posted = FilesIn(dir / "inbound");
  std::vector<std::string> open_after_post = OpenToOthers(dir.path());
  RunResult import = RunProgram(dir.path(), {"-q", "-c", "trelvane.cfg", "import"});
  umask(old);
  ASSERT_EQ(post.exit_code, 0) << post.console;
  ASSERT_EQ(posted.size(), 1u);
  // Files the test wrote before the strict umask are left out of the comparison.
  std::vector<std::string> ours = {(dir / "message.txt").string() + " 0644",
                                   (dir / "trelvane.cfg").string() + " 0644"};
  EXPECT_EQ(open_after_post, ours);
  ASSERT_EQ(import.exit_code, 0) << import.console;
  EXPECT_EQ(FilesIn(dir / "netmail").size(), 1u);
  EXPECT_EQ(OpenToOthers(dir.path()), ours);
}

}  // namespace
}  // namespace tv::test
