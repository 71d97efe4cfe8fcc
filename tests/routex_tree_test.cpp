// routex through the real kernel: databases loaded at start-up and saved at shut-down, PATH chains
// collected from messages handed over by `filter`, trees drawn by `tree`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routex/database_bytes_testing.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

using routex::testing::kSig;
using routex::testing::Rec;
using routex::testing::U32;

// DOS packed date and time, written out from the format's bit layout.
uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2));
}

std::string Area(const std::string& tag, const std::string& db, const std::string& root,
                 const std::string& output) {
  return "Area " + tag + "\n  Routex.Database " + db + "\n  Routex.Root " + root +
         "\n  Routex.Output " + output + "\nEnd\n";
}

std::string Message(const std::string& date, const std::vector<std::string>& body) {
  std::string m = "From: Sysop\nTo: All\nSubject: routes\nDate: " + date +
                  "\nFromAddr: 2:5020/10\nToAddr: 2:5020/9999\n\n";
  for (const std::string& line : body) m += line + "\n";
  return m;
}

// One line of a drawing: prefix and address, dots to column 61, count and date.
std::string Line(const std::string& head, const std::string& count, const std::string& date) {
  std::string line = head + " ";
  line += std::string(61 - line.size(), '.');
  return line + " [" + count + "] " + date + "\r\n";
}

// Only the plug-ins a message passes through in `filter`.
void Configure(const fs::path& dir, const std::string& keys) {
  WriteConfig(dir, "Plugin VIVU\nPlugin ROUTEX\n" + keys);
}

std::vector<std::string> Args(const RawLogLine* line) {
  return line ? line->args : std::vector<std::string>{"<missing>"};
}

TEST(RoutexTree, CollectsPathChainsAndDrawsThem) {
  TempDir dir;
  Configure(dir.path(), "routex.Collect Yes\nroutex.Make Yes\nroutex.Groups FIDO.*\n" +
                            Area("FIDO.DEV", "fido.db", "5020/9999", "fido.txt"));
  WriteFile(dir / "m1.txt",
            Message("05 Mar 99  11:30:00", {"Hello", "\x01PATH: 5020/10 20 30 463/1"}));
  RunResult r = RunKernel(dir.path(), {"filter", "FIDO.DEV", "m1.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Args(r.Find("routex.created")), (std::vector<std::string>{"fido.db", "FIDO.DEV"}));
  EXPECT_EQ(Args(r.Find("routex.saved")), (std::vector<std::string>{"fido.db"}));
  uint32_t d1 = Dos(1999, 3, 5, 11, 30, 0);
  EXPECT_EQ(ReadFile(dir / "fido.db"), kSig + Rec(5020, 9999, 0, 0, 1) + Rec(463, 1, 1, d1, 1) +
                                           Rec(5020, 30, 1, d1, 1) + Rec(5020, 20, 1, d1, 1) +
                                           Rec(5020, 10, 1, d1, 0));

  // Two PATH lines make one chain, in line order; the net carries over from the first line.
  WriteFile(dir / "m2.txt",
            Message("06 Mar 99  08:00:00", {"\x01PATH: 5020/11 30", "text", "\x01PATH: 463/1"}));
  r = RunKernel(dir.path(), {"filter", "FIDO.DEV", "m2.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Args(r.Find("routex.loaded")), (std::vector<std::string>{"fido.db"}));

  // A message without PATH lines changes nothing.
  std::string before = ReadFile(dir / "fido.db");
  WriteFile(dir / "m3.txt", Message("07 Mar 99  08:00:00", {"PATH: 1/1", "SEEN-BY: 5020/1"}));
  ASSERT_EQ(RunKernel(dir.path(), {"filter", "FIDO.DEV", "m3.txt"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "fido.db"), before);

  r = RunKernel(dir.path(), {"tree"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("routex.making.1"));
  EXPECT_EQ(r.Count("routex.making.2"), 1);
  EXPECT_TRUE(r.Has("routex.making.3"));
  EXPECT_EQ(ReadFile(dir / "fido.txt"), "5020/9999\r\n" +
                                            Line("\xC0\xC4"
                                                 "463/1",
                                                 "00002", "06 Mar 99") +
                                            Line("  \xC0\xC4"
                                                 "5020/30",
                                                 "00002", "06 Mar 99") +
                                            Line("    \xC3\xC4"
                                                 "5020/11",
                                                 "00001", "06 Mar 99") +
                                            Line("    \xC0\xC4"
                                                 "5020/20",
                                                 "00001", "05 Mar 99") +
                                            Line("      \xC0\xC4"
                                                 "5020/10",
                                                 "00001", "05 Mar 99"));
}

TEST(RoutexTree, BadPathWordsDoNotStopCollection) {
  TempDir dir;
  Configure(dir.path(), "routex.Collect Yes\n" + Area("FIDO.DEV", "fido.db", "5020/1", "t.txt"));
  WriteFile(dir / "m.txt",
            Message("garbage", {"\x01PATH: " + std::string(248, '/'), "\x01PATH: abc 5020/x 12a"}));
  RunResult r = RunKernel(dir.path(), {"filter", "FIDO.DEV", "m.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::string db = ReadFile(dir / "fido.db");
  // Chain 0/0 0/0 5020/0 5020/0, walked from its end.
  ASSERT_EQ(db.size(), 4u + 5 * 20);
  EXPECT_EQ(db.substr(24, 8), U32(5020) + U32(0));
  EXPECT_EQ(db.substr(84, 8), U32(0) + U32(0));
}

TEST(RoutexTree, GroupsLoadAtStartUpAndShareDatabases) {
  TempDir dir;
  Configure(dir.path(), "routex.Make Yes\nroutex.Groups fido.*\n" +
                            Area("FIDO.A", "\" Routes.DB \"", "5020/1", "a.txt") +
                            Area("FIDO.B", "routes.db", "5020/2", "b.txt") +
                            Area("SU.X", "su.db", "5020/3", "su.txt"));
  RunResult r = RunKernel(dir.path(), {"tree"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.Count("routex.created"), 1);
  EXPECT_EQ(Args(r.Find("routex.created")), (std::vector<std::string>{"Routes.DB", "FIDO.A"}));
  EXPECT_EQ(r.Count("routex.making.2"), 1);
  EXPECT_EQ(r.Count("routex.saved"), 1);
  // Opened by the name as written: no upper-cased twin, no lower-case file.
  EXPECT_EQ(ReadFile(dir / "Routes.DB"), kSig + Rec(5020, 1, 0, 0, 0));
  EXPECT_FALSE(fs::exists(dir / "routes.db"));
  EXPECT_FALSE(fs::exists(dir / "ROUTES.DB"));
  EXPECT_EQ(ReadFile(dir / "a.txt"), "5020/1\r\n");
  EXPECT_FALSE(fs::exists(dir / "su.db"));

  // Without groups nothing is loaded until a message of the area arrives.
  TempDir empty;
  Configure(empty.path(), "routex.Collect Yes\n" + Area("FIDO.A", "a.db", "5020/1", "a.txt"));
  r = RunKernel(empty.path(), {"tree"});
  EXPECT_FALSE(r.Has("routex.created"));
  EXPECT_FALSE(r.Has("routex.making.1"));  // routex.Make is off
  WriteFile(empty / "m.txt", Message("05 Mar 99  11:30:00", {"\x01PATH: 5020/10"}));
  r = RunKernel(empty.path(), {"filter", "FIDO.A", "m.txt"});
  EXPECT_EQ(Args(r.Find("routex.created")), (std::vector<std::string>{"a.db", "FIDO.A"}));
}

TEST(RoutexTree, WrongRootsAndOutputsAreFatal) {
  TempDir dir;
  Configure(dir.path(), "routex.Make Yes\nroutex.Groups *\n" +
                            Area("ZERO.NODE", "z.db", "5020/0", "z.txt") +
                            Area("LETTERS", "l.db", "abc", "l.txt") +
                            Area("NO.OUTPUT", "o.db", "5020/1", "\"\"") +
                            Area("GOOD", "g.db", "5020/1", "g.txt"));
  RunResult r = RunKernel(dir.path(), {"tree"});
  EXPECT_EQ(r.exit_code, 78);
  std::vector<std::string> wrong;
  for (const RawLogLine& l : r.log) {
    if (l.id == "routex.wrong.root" || l.id == "routex.wrong.output") {
      wrong.push_back(l.id + " " + (l.args.empty() ? "" : l.args[0]));
    }
  }
  EXPECT_EQ(wrong,
            (std::vector<std::string>{"routex.wrong.root ZERO.NODE", "routex.wrong.root LETTERS",
                                      "routex.wrong.output NO.OUTPUT"}));
  EXPECT_TRUE(r.Has("routex.cannot.make"));
  EXPECT_FALSE(r.Has("routex.making.1"));
  EXPECT_FALSE(fs::exists(dir / "z.db"));
  EXPECT_TRUE(fs::exists(dir / "g.db"));
}

TEST(RoutexTree, ExistingFilesLoadOrAreKeptAside) {
  TempDir dir;
  WriteFile(dir / "lone.db", kSig + Rec(5020, 1, 0, 0, 0));
  WriteFile(dir / "old.db", "OLD DATA");
  WriteFile(dir / "huge.db", kSig + Rec(5020, 1, 0, 0, 0xFFFFFFFF));
  Configure(dir.path(), "routex.Groups *\n" + Area("LONE", "lone.db", "5020/77", "1.txt") +
                            Area("OLD", "old.db", "5020/1", "2.txt") +
                            Area("HUGE", "huge.db", "5020/1", "3.txt") +
                            Area("NODIR", "no/such/dir/x.db", "5020/1", "4.txt"));
  RunResult r = RunKernel(dir.path(), {"tree"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Args(r.Find("routex.loaded")), (std::vector<std::string>{"lone.db"}));
  EXPECT_EQ(Args(r.Find("routex.old.base")), (std::vector<std::string>{"old.db"}));
  ASSERT_NE(r.Find("routex.bad.base"), nullptr);
  EXPECT_EQ(r.Find("routex.bad.base")->args.at(0), "huge.db");
  EXPECT_EQ(r.Find("routex.bad.base")->args.at(1), "4");
  EXPECT_EQ(Args(r.Find("error.cant.create")), (std::vector<std::string>{"no/such/dir/x.db", "2"}));
  // A lone root keeps the file's address, not Routex.Root.
  EXPECT_EQ(ReadFile(dir / "lone.db"), kSig + Rec(5020, 1, 0, 0, 0));
  EXPECT_FALSE(fs::exists(dir / "lone.db.bad"));
  EXPECT_EQ(ReadFile(dir / "old.db"), kSig + Rec(5020, 1, 0, 0, 0));
  EXPECT_EQ(ReadFile(dir / "old.db.bad"), "OLD DATA");
  EXPECT_EQ(ReadFile(dir / "huge.db.bad"), kSig + Rec(5020, 1, 0, 0, 0xFFFFFFFF));
  EXPECT_EQ(r.Count("routex.kept.old"), 2);
  EXPECT_EQ(r.Count("routex.saved"), 3);
}

// Routex.Output is created or overwritten as opening the name would: a drawing published through
// a symlink (to a file, or a folder in a web tree) is written at the symlink's end, the symlink
// stays, and an existing file keeps its mode.
TEST(RoutexTree, DrawingFollowsSymlinksAndKeepsTheMode) {
  TempDir dir;
  WriteFile(dir / "www" / "a.txt", "old");
  fs::permissions(dir / "www" / "a.txt", fs::perms(0600));
  fs::create_symlink("www/a.txt", dir / "a.txt");
  WriteFile(dir / "www" / "b.txt", "old");
  fs::permissions(dir / "www" / "b.txt", fs::perms(0640));
  fs::create_directory_symlink("www", dir / "web");
  fs::create_symlink("www/c.txt", dir / "c.txt");  // dangling: the drawing creates its end
  Configure(dir.path(), "routex.Make Yes\nroutex.Groups *\n" +
                            Area("FIDO.A", "a.db", "5020/1", "a.txt") +
                            Area("FIDO.B", "b.db", "5020/2", "web/b.txt") +
                            Area("FIDO.C", "c.db", "5020/3", "c.txt"));
  RunResult r = RunKernel(dir.path(), {"tree"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(r.Has("error.cant.create"));
  EXPECT_EQ(r.Count("routex.making.2"), 3);
  EXPECT_EQ(ReadFile(dir / "www" / "a.txt"), "5020/1\r\n");
  EXPECT_EQ(ReadFile(dir / "www" / "b.txt"), "5020/2\r\n");
  EXPECT_EQ(ReadFile(dir / "www" / "c.txt"), "5020/3\r\n");
  for (const char* link : {"a.txt", "web", "c.txt"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  EXPECT_EQ(fs::status(dir / "www" / "a.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "www" / "b.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(FilesIn(dir / "www"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

}  // namespace
}  // namespace tv::test
