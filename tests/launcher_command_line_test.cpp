// The launcher's command line: how program arguments become the one text the kernel reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "tests/support/harness.h"

namespace tv::launcher {
namespace {

struct JoinCase {
  const char* name;
  std::vector<std::string> args;
  std::string want;  // after "/usr/bin/trelvane"
};

TEST(LauncherCommandLine, JoinsArgumentsAsTheConsoleReadsThem) {
  const std::string path = "/usr/bin/trelvane";
  const JoinCase cases[] = {
      {"no parameters", {}, ""},
      {"plain words", {"-c", "node.cfg", "scan"}, " -c node.cfg scan"},
      {"quoted parameter with a blank gives two words",
       {"place", "\"read me\"", "FILES"},
       " place read me FILES"},
      {"shell-split parameter with a blank gives two words",
       {"place", "read me", "FILES"},
       " place read me FILES"},
      {"quotes inside a word vanish", {"a\"b\"c"}, " abc"},
      {"empty parameter skipped", {"scan", "", "NETMAIL"}, " scan NETMAIL"},
      {"empty quotes skipped", {"scan", "\"\"", "NETMAIL"}, " scan NETMAIL"},
      {"blank-only parameter skipped", {"scan", "   ", "NETMAIL"}, " scan NETMAIL"},
      {"runs of blanks and controls separate once",
       {"a \t\r\n  b\x01"
        "c"},
       " a b c"},
      {"code page 866 bytes are letters",
       {"\x8F\xE0\xA8\xA2\xA5\xE2"},
       " \x8F\xE0\xA8\xA2\xA5\xE2"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinCommandLine(path, c.args), path + c.want) << c.name;
  }
}

TEST(LauncherCommandLine, CutsAt255AndDropsWhatFollows) {
  std::string path = "/p";
  std::vector<std::string> args{std::string(250, 'x'), "abcdef", "lost"};
  std::string line = JoinCommandLine(path, args);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line, "/p " + std::string(250, 'x') + " a");

  // A path longer than 255 bytes is cut first; no parameter follows it.
  EXPECT_EQ(JoinCommandLine(std::string(300, 'p'), {"scan"}), std::string(255, 'p'));
  // Exactly 255 after a parameter: the next one is lost whole.
  std::string exact = JoinCommandLine("/p", {std::string(252, 'y'), "z"});
  EXPECT_EQ(exact, "/p " + std::string(252, 'y'));
}

TEST(LauncherCommandLine, ProgramPathIsAbsolute) {
  std::string p = ProgramPath("whatever");
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], '/');
}

// End to end: the real program hands the kernel its arguments whole, and the joined line only for
// the banner in the raw log. An argument with a blank is one word for the kernel: as a command it
// is unknown as a whole; in the banner it shows as its words, quotes gone.
TEST(LauncherCommandLine, RealProgramPassesArgumentsWholeAndTheJoinedLineForTheBanner) {
  test::TempDir dir;
  std::filesystem::path cfg =
      test::WriteConfig(dir.path(), std::string("Plugin CRASH ") + TV_CRASH_PLUGIN + "\n");
  test::RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "no such", "", "command"});
  EXPECT_EQ(r.exit_code, 64) << r.console;
  EXPECT_NE(r.console.find("unknown command no such\n"), std::string::npos) << r.console;

  r = test::RunProgram(dir.path(), {"-c", cfg.string(), "plugins", "a  \"b c\"", "", "d"});
  const test::RawLogLine* banner = r.Find("kernel.banner");
  ASSERT_NE(banner, nullptr) << r.console;
  ASSERT_EQ(banner->args.size(), 2u);
  EXPECT_EQ(banner->args[1],
            std::string(TV_BIN_DIR) + "/trelvane -c " + cfg.string() + " plugins a b c d");
}

// hpt's words: `toss` is import under another name; `afix` is no command here, and the hint
// says which one does its work.
TEST(LauncherCommandLine, WordsOfHptUsers) {
  test::TempDir dir;
  std::filesystem::path cfg = test::WriteConfig(dir.path(), "");
  test::RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "toss"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  const test::RawLogLine* end = r.Find("kernel.end");
  ASSERT_NE(end, nullptr) << r.console;
  EXPECT_EQ(end->args, (std::vector<std::string>{"import", "0"}));

  r = test::RunProgram(dir.path(), {"-c", cfg.string(), "afix"});
  EXPECT_EQ(r.exit_code, 64) << r.console;
  EXPECT_NE(r.console.find("unknown command afix; "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("did you mean import?\n"), std::string::npos) << r.console;
}

}  // namespace
}  // namespace tv::launcher
