// Words of the command line that must cross the kernel interface as short strings (area tags,
// descriptions): one that does not fit is refused with exit code 64, never cut. A cut tag would
// name another area: here the area whose tag is the first 255 bytes of the word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv::test {
namespace {

TEST(CommandWords, AWordTooLongForAShortStringIsRefusedNotCut) {
  TempDir dir;
  const std::string tag(255, 'A');
  const std::string word = tag + std::string(45, 'A');  // 300 bytes, starting with the tag
  WriteConfig(dir.path(),
              "Folian.Repack.Directory repack.folian\n"
              "Hatcher.Repack.Directory repack.hatcher\n"
              "Area " +
                  tag + "\n  Type Jam\n  Path jam/long\nEnd\n" + "Area FILES.TEST\nEnd\n");
  fs::path file = dir / "in/file.txt";
  WriteFile(file, "content\n");
  WriteFile(dir / "msg.txt", "From: Me\nTo: You\nSubject: Hi\n\nText\n");
  const std::string cfg = (dir / "trelvane.cfg").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> logged;  // kernel.word.too.long: command, what, length
  };
  const Case cases[] = {
      {"scan", {"scan", word}, {"scan", "area", "300"}},
      {"scan, the long tag after a good one",
       {"scan", "FILES.TEST", word},
       {"scan", "area", "300"}},
      {"filter", {"filter", word, (dir / "msg.txt").string()}, {"filter", "area", "300"}},
      {"place", {"place", file.string(), word, "text"}, {"place", "area", "300"}},
      {"hatch", {"hatch", file.string(), word}, {"hatch", "file echo", "300"}},
      {"place, a description of two words",
       {"place", file.string(), "FILES.TEST", std::string(200, 'd'), std::string(100, 'e')},
       {"place", "description", "301"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-q", "-c", cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(dir.path(), args, {}, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 64) << r.console;
    const RawLogLine* refused = r.Find("kernel.word.too.long");
    ASSERT_NE(refused, nullptr) << r.console;
    EXPECT_EQ(refused->args, c.logged);
    // Quiet as the run is, the user is told why nothing happened.
    EXPECT_NE(r.console.find(c.logged[2]), std::string::npos) << r.console;
    // Nothing was done: no area scanned or filtered, no file handed to a service.
    EXPECT_FALSE(r.Has("scan.area.done"));
    EXPECT_FALSE(r.Has("kernel.filter.done"));
    EXPECT_FALSE(r.Has("kernel.file.not.handled"));
    EXPECT_FALSE(fs::exists(dir / "jam/long.jhr"));
  }
}

}  // namespace
}  // namespace tv::test
