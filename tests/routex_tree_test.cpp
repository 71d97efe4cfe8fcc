// routex through the real kernel: databases loaded at start-up and saved at shut-down, PATH chains
// collected from messages handed over by `filter`, trees drawn by `tree`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  WriteFile(dir / "old.db.bad", "KEPT BEFORE");
  WriteFile(dir / "huge.db", kSig + Rec(5020, 1, 0, 0, 0xFFFFFFFF));
  Configure(dir.path(), "routex.Collect Yes\nroutex.Groups *\n" +
                            Area("LONE", "lone.db", "5020/77", "1.txt") +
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
  // Only the database that has no file yet is written (and cannot be).
  EXPECT_EQ(Args(r.Find("error.cant.create")), (std::vector<std::string>{"no/such/dir/x.db", "2"}));
  EXPECT_EQ(r.Count("routex.saved"), 0);
  // Nothing collected: every file stays as it was, unreadable ones too.
  EXPECT_EQ(ReadFile(dir / "lone.db"), kSig + Rec(5020, 1, 0, 0, 0));
  EXPECT_EQ(ReadFile(dir / "old.db"), "OLD DATA");
  EXPECT_EQ(ReadFile(dir / "old.db.bad"), "KEPT BEFORE");
  EXPECT_EQ(ReadFile(dir / "huge.db"), kSig + Rec(5020, 1, 0, 0, 0xFFFFFFFF));
  EXPECT_FALSE(r.Has("routex.kept.old"));

  // A run that collects into them keeps the unreadable file aside under a free name and starts a
  // new database; an earlier .bad is never written over.
  uint32_t d = Dos(1999, 3, 5, 11, 30, 0);
  WriteFile(dir / "m.txt", Message("05 Mar 99  11:30:00", {"\x01PATH: 5020/10"}));
  struct Case {
    const char* area;
    const char* file;
    const char* kept_as;
    std::string kept;
    std::string now;
  } cases[] = {
      {"OLD", "old.db", "old.db.1.bad", "OLD DATA",
       kSig + Rec(5020, 1, 0, 0, 1) + Rec(5020, 10, 1, d, 0)},
      {"HUGE", "huge.db", "huge.db.bad", kSig + Rec(5020, 1, 0, 0, 0xFFFFFFFF),
       kSig + Rec(5020, 1, 0, 0, 1) + Rec(5020, 10, 1, d, 0)},
      {"LONE", "lone.db", nullptr, "", kSig + Rec(5020, 1, 0, 0, 1) + Rec(5020, 10, 1, d, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    r = RunKernel(dir.path(), {"filter", c.area, "m.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(ReadFile(dir / c.file), c.now);
    if (c.kept_as != nullptr) {
      EXPECT_EQ(Args(r.Find("routex.kept.old")), (std::vector<std::string>{c.file, c.kept_as}));
      EXPECT_EQ(ReadFile(dir / c.kept_as), c.kept);
    } else {
      EXPECT_FALSE(r.Has("routex.kept.old"));
    }
  }
  EXPECT_EQ(ReadFile(dir / "old.db.bad"), "KEPT BEFORE");
}

// The real program started in the background, stopped by its process id.
class Background {
 public:
  Background(const fs::path& dir, const std::vector<std::string>& args) {
    std::string bin = (fs::path(TV_BIN_DIR) / "trelvane").string();
    std::vector<std::string> all = {bin, "-q", "-c", (dir / "trelvane.cfg").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Its exit code; -1 when it had to be killed after 30 seconds.
  int Wait() {
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits (30 seconds at most) until the raw log holds `count` lines with that identifier.
bool WaitForLog(const fs::path& dir, const std::string& id, int count) {
  for (int i = 0; i < 3000; ++i) {
    int n = 0;
    for (const RawLogLine& l : ReadRawLog(dir / "raw.log")) n += l.id == id ? 1 : 0;
    if (n >= count) return true;
    usleep(10000);
  }
  return false;
}

// Writes `text` into a FIFO once its reader has opened it (30 seconds at most).
bool FeedFifo(const fs::path& fifo, const std::string& text) {
  for (int i = 0; i < 3000; ++i) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      return ok;
    }
    if (errno != ENXIO) return false;
    usleep(10000);
  }
  return false;
}

// A run that started before another one saved its tree and ends after it: it adds its own chains
// to what the other saved, and writes nothing when it collected nothing. The second run waits on a
// FIFO for its message, after routex has loaded the database.
TEST(RoutexTree, ARunSpanningAnotherKeepsWhatTheOtherCollected) {
  uint32_t d0 = Dos(1999, 3, 1, 0, 0, 0), d1 = Dos(1999, 3, 5, 11, 30, 0),
           d2 = Dos(1999, 3, 6, 8, 0, 0);
  std::string seed = kSig + Rec(5020, 9999, 0, 0, 1) + Rec(463, 1, 1, d0, 0);
  struct Case {
    const char* name;
    std::vector<std::string> late_body;
    std::string want;
    int saves;
  } cases[] = {
      {"the spanning run collects nothing",
       {"no path here"},
       kSig + Rec(5020, 9999, 0, 0, 1) + Rec(463, 1, 2, d1, 1) + Rec(5020, 10, 1, d1, 0),
       1},
      {"both collect",
       {"\x01PATH: 5020/20 463/1"},
       kSig + Rec(5020, 9999, 0, 0, 1) + Rec(463, 1, 3, d2, 2) + Rec(5020, 10, 1, d1, 0) +
           Rec(5020, 20, 1, d2, 0),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Configure(dir.path(), "routex.Collect Yes\nroutex.Groups FIDO.*\n" +
                              Area("FIDO.DEV", "fido.db", "5020/9999", "fido.txt"));
    WriteFile(dir / "fido.db", seed);
    ASSERT_EQ(mkfifo((dir / "late.txt").c_str(), 0600), 0);
    Background spanning(dir.path(), {"filter", "FIDO.DEV", "late.txt"});
    ASSERT_TRUE(WaitForLog(dir.path(), "routex.loaded", 1));

    WriteFile(dir / "m1.txt", Message("05 Mar 99  11:30:00", {"\x01PATH: 5020/10 463/1"}));
    RunResult r = RunKernel(dir.path(), {"filter", "FIDO.DEV", "m1.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    ASSERT_EQ(ReadFile(dir / "fido.db"),
              kSig + Rec(5020, 9999, 0, 0, 1) + Rec(463, 1, 2, d1, 1) + Rec(5020, 10, 1, d1, 0));

    ASSERT_TRUE(FeedFifo(dir / "late.txt", Message("06 Mar 99  08:00:00", c.late_body)));
    EXPECT_EQ(spanning.Wait(), 0);
    EXPECT_EQ(ReadFile(dir / "fido.db"), c.want);
    int saves = 0;
    for (const RawLogLine& l : ReadRawLog(dir / "raw.log")) saves += l.id == "routex.saved";
    EXPECT_EQ(saves, c.saves);
  }
}

// Most commands start routex without collecting: the database file is not touched at all.
TEST(RoutexTree, ARunThatCollectsNothingDoesNotRewriteTheDatabase) {
  TempDir dir;
  Configure(dir.path(), "routex.Make Yes\nroutex.Groups FIDO.*\n" +
                            Area("FIDO.DEV", "fido.db", "5020/9999", "fido.txt"));
  std::string image = kSig + Rec(5020, 9999, 0, 0, 2) + Rec(5020, 30, 1, 0, 0) +
                      Rec(5020, 20, 1, 0, 0);  // children out of order: the drawing sorts them
  WriteFile(dir / "fido.db", image);
  struct stat before;
  ASSERT_EQ(stat((dir / "fido.db").c_str(), &before), 0);
  usleep(20000);  // a rewrite within the same clock tick would keep the time
  for (const char* command : {"plugins", "tree"}) {
    SCOPED_TRACE(command);
    RunResult r = RunKernel(dir.path(), {command});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_TRUE(r.Has("routex.loaded"));
    EXPECT_FALSE(r.Has("routex.saved"));
    struct stat after;
    ASSERT_EQ(stat((dir / "fido.db").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(dir / "fido.db"), image);
  }
  EXPECT_TRUE(fs::exists(dir / "fido.txt"));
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
