// `trelvane scan` through the real kernel and plug-ins on bases made by the tests' own writer;
// the results read back with the tests' own reader (scan_support.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/scan_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

// Builds an echomail message from a fixed sender. Subfield 4 carries "2:5020/1 0000" plus 1000 +
// serial, so serial 1 gives "2:5020/1 00001001", which the move case expects to survive. The
// greeting names the recipient, so "Hello, Sysop!" can be searched for.
JamInput Echo(int serial, const std::string& subject, const std::string& to = "All") {
  JamInput m;
  m.from = "Ivan Petrov";
  m.to = to;
  m.subject = subject;
  m.subs = {{0, "2:5020/1"},
            {4, "2:5020/1 0000" + std::to_string(1000 + serial)},
            {2000, "CHRS: CP866 2"},
            {2001, "5020/1 9999"},
            {2002, "5020/1 2"}};
  m.text = JoinCr({"Hello, " + to + "!", "", "--- test", " * Origin: test (2:5020/1)"});
  return m;
}

// Loads the VIVU and ROUTEX plug-ins and switches VIVU on; the areas and rule blocks follow
// exactly as given.
std::string Node(std::string_view areas_and_rules) {
  return "Plugin VIVU\nPlugin ROUTEX\nVivu.Enabled Yes\n" + std::string(areas_and_rules);
}

// A base the reader rejects is a failed expectation, not an abort, so the test goes on with
// whatever image came back.
JamImage Image(const fs::path& base) {
  JamImage image;
  std::string error;
  EXPECT_TRUE(ReadJamBase(base, &image, &error)) << base << ": " << error;
  return image;
}

// Returns the arguments of the first scan.area.done line for that area, tag first. An empty vector
// means the run never reported the area, which the single-area scan relies on.
std::vector<std::string> DoneArgs(const RunResult& r, const std::string& tag) {
  for (const RawLogLine& l : r.log)
    if (l.id == "scan.area.done" && !l.args.empty() && l.args[0] == tag) return l.args;
  return {};
}

// Lays the expected arguments out in log order: tag, scanned, killed, changed, copied, damaged.
// Counts("FIDO.DEV", 4, 1, 1, 1) gives {"FIDO.DEV", "4", "1", "1", "1", "0"}.
std::vector<std::string> Counts(const std::string& tag, int scanned, int killed, int changed,
                                int copied, int damaged = 0) {
  return {tag,
          std::to_string(scanned),
          std::to_string(killed),
          std::to_string(changed),
          std::to_string(copied),
          std::to_string(damaged)};
}

// Two JAM areas: FIDO.DEV runs three rule blocks in the order listed, and SYSOP.COPIES only
// receives copies. With the first test's messages, "Win at the casino" is killed, "URGENT!!!" gets
// a new subject, and the one to Sysop is copied.
constexpr char kEchoNode[] = R"(
Area FIDO.DEV
  Type Jam
  Path fido.dev
  Vivu.Extended KILL.SPAM
  Vivu.Extended TIDY
  Vivu.Extended CC
End
Area SYSOP.COPIES
  Type Jam
  Path copies
End
Block KILL.SPAM
  Subjects *casino*
  Actions KILL
End
Block TIDY
  Subjects *!!!*
  Actions "SETSUBJ Tidied"
End
Block CC
  ToName Sysop
  Actions "COPY SYSOP.COPIES"
End
)";

// Three runs over one base: the first makes all three kinds of change; the second finds nothing
// new because the scan position was saved; the third is limited to one area and sees only the
// appended message.
TEST(ScanCommandTest, JamKillChangeCopyAndPositionsAcrossRuns) {
  TempDir dir;
  WriteConfig(dir.path(), Node(kEchoNode));
  WriteJamBase(dir / "fido.dev", {Echo(1, "Win at the casino"), Echo(2, "URGENT!!!"),
                                  Echo(3, "Question", "Sysop"), Echo(4, "Plain")});
  // These snapshots are what the headers, offsets and texts are compared against after the run.
  JamImage before = Image(dir / "fido.dev");
  std::string jdt_before = ReadFile(dir / "fido.dev.jdt");

  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  // Four scanned, and one each killed, changed and copied. SYSOP.COPIES receives the copy, yet it
  // reports nothing scanned, so an added message is not counted there.
  EXPECT_EQ(DoneArgs(r, "FIDO.DEV"), Counts("FIDO.DEV", 4, 1, 1, 1));
  EXPECT_EQ(DoneArgs(r, "SYSOP.COPIES"), Counts("SYSOP.COPIES", 0, 0, 0, 0));

  JamImage after = Image(dir / "fido.dev");
  // Four messages less the one killed.
  EXPECT_EQ(after.active, 3u);
  EXPECT_EQ(after.live.count(1), 0u);
  ASSERT_EQ(after.live.count(2), 1u);
  // Changed: a new header under the same number, the rest of the message as it was.
  const JamMsg& tidied = after.live[2];
  EXPECT_EQ(tidied.Sub(6), "Tidied");
  // A header at a new offset shows the change was appended rather than written over the old
  // header.
  EXPECT_NE(tidied.header_offset, before.live[2].header_offset);
  EXPECT_EQ(tidied.Sub(4), before.live[2].Sub(4));
  EXPECT_EQ(tidied.Subs(2001), before.live[2].Subs(2001));
  EXPECT_EQ(tidied.Subs(2002), before.live[2].Subs(2002));
  EXPECT_EQ(tidied.Sub(2000), "CHRS: CP866 2");
  EXPECT_EQ(tidied.text, before.live[2].text);
  // The old copy of message 2: deleted and without text.
  std::string jhr = ReadFile(dir / "fido.dev.jhr");
  uint32_t old_at = before.live[2].header_offset;
  EXPECT_EQ(static_cast<uint8_t>(jhr[old_at + 55]) & 0x80, 0x80);
  EXPECT_EQ(jhr.substr(old_at + 64, 4), std::string(4, '\0'));
  // Unchanged messages: their headers and texts byte for byte where they were.
  for (uint32_t n : {3u, 4u}) {
    EXPECT_EQ(after.live[n].header_offset, before.live[n].header_offset);
    EXPECT_EQ(after.live[n].header_bytes, before.live[n].header_bytes);
  }
  // The data file may only grow: every byte it held before the run is still in place, the changed
  // message's text included.
  EXPECT_EQ(ReadFile(dir / "fido.dev.jdt").substr(0, jdt_before.size()), jdt_before);

  JamImage copies = Image(dir / "copies");
  ASSERT_EQ(copies.live.size(), 1u);
  // The copies base was empty, so its first and only message gets number 1.
  const JamMsg& copy = copies.live.begin()->second;
  EXPECT_EQ(copy.number, 1u);
  EXPECT_EQ(copy.Sub(3), "Sysop");
  // The index entry's CRC follows the recipient name, as computed by the suite's own bitwise CRC.
  EXPECT_EQ(copy.index_crc, BitwiseJamCrc("Sysop"));
  EXPECT_EQ(copy.Sub(6), "Question");
  EXPECT_NE(copy.text.find("Hello, Sysop!"), std::string::npos);

  // Nothing new: nothing scanned, nothing written.
  std::string jhr_now = ReadFile(dir / "fido.dev.jhr");
  r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(DoneArgs(r, "FIDO.DEV"), Counts("FIDO.DEV", 0, 0, 0, 0));
  EXPECT_EQ(DoneArgs(r, "SYSOP.COPIES"), Counts("SYSOP.COPIES", 0, 0, 0, 0));
  EXPECT_EQ(ReadFile(dir / "fido.dev.jhr"), jhr_now);

  // A message that arrives later is the only one the next run sees; a named area only.
  AppendJamMessage(dir / "fido.dev", Echo(5, "casino again"));
  r = RunKernel(dir.path(), {"-q", "scan", "FIDO.DEV"});
  ASSERT_EQ(r.exit_code, 0);
  // Only message 5 is scanned, because the saved position is already past 1 to 4; it matches
  // KILL.SPAM and is killed. Naming FIDO.DEV keeps SYSOP.COPIES out of the run entirely.
  EXPECT_EQ(DoneArgs(r, "FIDO.DEV"), Counts("FIDO.DEV", 1, 1, 0, 0));
  EXPECT_TRUE(DoneArgs(r, "SYSOP.COPIES").empty());
  EXPECT_EQ(Image(dir / "fido.dev").live.count(5), 0u);
}

// Netmail body behind three kludge lines; the MAKEECHOMAIL case expects only the INTL and FMPT
// lines to be gone afterwards.
std::string NetmailText() {
  return JoinCr({"\x01INTL 2:5020/9999 2:5020/1",
                 "\x01"
                 "FMPT 7",
                 "\x01MSGID: 2:5020/1.7 abcd0001", "Hi!", "", "Anna"});
}

// Four *.msg files: spam is killed, Anna's gets a new subject by sender address, the robot's
// becomes echomail, and Boris's matches nothing and must not even be rewritten in place.
TEST(ScanCommandTest, MsgNetmailKillRewriteAndUntouched) {
  TempDir dir;
  WriteConfig(dir.path(), Node(R"(
Area NETMAIL
  Netmail Yes
  Type Msg
  Path netmail
  Vivu.Extended SPAMMER
  Vivu.Extended ROBOT
  Vivu.Extended FROM.POINT
End
Block SPAMMER
  FromName Spammer
  Actions KILL
End
Block FROM.POINT
  FromAddress 2:5020/1.7
  Actions "SETSUBJ From the point"
End
Block ROBOT
  ToName AreaFix.Echo
  Actions MAKEECHOMAIL
End
)"));
  fs::create_directories(dir / "netmail");
  // The braces fill sender, recipient and subject in that order; "Spammer" is what the SPAMMER
  // block matches.
  MsgFile spam{"Spammer", "SysOp", "buy now"};
  spam.text = JoinCr({"\x01INTL 2:5020/9999 2:5020/666", "Buy!"});
  MsgFile anna{"Anna Smirnova", "SysOp", "Link test"};
  // Set so the rewrite can be shown to keep header fields it did not change.
  anna.orig_net = 5020, anna.orig_node = 1, anna.dest_net = 5020, anna.dest_node = 9999;
  anna.reply_to = 42, anna.attribute = 0x0001;
  anna.text = NetmailText();
  MsgFile boris{"Boris", "SysOp", "Plain"};
  boris.text = JoinCr({"\x01INTL 2:5020/9999 2:5030/5", "Hello"});
  MsgFile robot{"Anna Smirnova", "AreaFix.Echo", "to echo"};
  robot.text = NetmailText();
  WriteFile(dir / "netmail/1.msg", EncodeMsg(spam));
  WriteFile(dir / "netmail/2.msg", EncodeMsg(anna));
  // An upper-case extension; the four scanned in the counts include it.
  WriteFile(dir / "netmail/3.MSG", EncodeMsg(boris));
  WriteFile(dir / "netmail/4.msg", EncodeMsg(robot));
  struct stat untouched_before;
  // Inode and modification time are taken before the run, so any rewrite or replacement of the
  // file would show.
  ASSERT_EQ(stat((dir / "netmail/3.MSG").c_str(), &untouched_before), 0);
  // The pause makes any rewrite during the run land on a modification time different from the one
  // recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  // Two changed, Anna's subject and the robot's conversion; nothing copied.
  EXPECT_EQ(DoneArgs(r, "NETMAIL"), Counts("NETMAIL", 4, 1, 2, 0));
  EXPECT_FALSE(fs::exists(dir / "netmail/1.msg"));
  MsgFile got;
  ASSERT_TRUE(DecodeMsg(ReadFile(dir / "netmail/2.msg"), &got));
  EXPECT_EQ(got.subject, "From the point");  // FMPT made the sender's address 2:5020/1.7
  EXPECT_EQ(got.text, anna.text);
  EXPECT_EQ(got.reply_to, 42);
  EXPECT_EQ(got.attribute, 0x0001);
  ASSERT_TRUE(DecodeMsg(ReadFile(dir / "netmail/4.msg"), &got));
  // After MAKEECHOMAIL the INTL and FMPT kludges are gone, while the MSGID line and the body
  // remain.
  EXPECT_EQ(got.text, JoinCr({"\x01MSGID: 2:5020/1.7 abcd0001", "Hi!", "", "Anna"}));
  struct stat untouched_after;
  ASSERT_EQ(stat((dir / "netmail/3.MSG").c_str(), &untouched_after), 0);
  EXPECT_EQ(ReadFile(dir / "netmail/3.MSG"), EncodeMsg(boris));
  // Same bytes, same nanoseconds and same inode: the file was neither written nor swapped for a
  // new one.
  EXPECT_EQ(untouched_after.st_mtim.tv_nsec, untouched_before.st_mtim.tv_nsec);
  EXPECT_EQ(untouched_after.st_ino, untouched_before.st_ino);
}

TEST(ScanCommandTest, SecondRunIsRefusedWhileTheLockIsHeld) {
  TempDir dir;
  WriteConfig(dir.path(), Node(kEchoNode));
  WriteJamBase(dir / "fido.dev", {Echo(1, "Win at the casino")});
  fs::create_directories(dir / "state");
  // Holding an exclusive flock on state/trelvane.lock from the test process is what makes the scan
  // refuse to run.
  int fd = open((dir / "state/trelvane.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  // A refused run ends with 75, logs scan.locked, and leaves the casino message in place.
  EXPECT_EQ(r.exit_code, 75);
  EXPECT_TRUE(r.Has("scan.locked"));
  EXPECT_EQ(Image(dir / "fido.dev").live.size(), 1u);
  // Closing the descriptor releases the lock, so the next run goes ahead and kills the one
  // message.
  close(fd);
  r = RunKernel(dir.path(), {"-q", "scan"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Image(dir / "fido.dev").live.size(), 0u);
}

TEST(ScanCommandTest, RoutexCollectsScannedPathsAndDraws) {
  TempDir dir;
  WriteConfig(dir.path(), Node(R"(
routex.Collect Yes
routex.Make Yes
routex.Groups FIDO.*
Area FIDO.DEV
  Type Jam
  Path fido.dev
  Routex.Database fido.db
  Routex.Root 5020/9999
  Routex.Output tree.txt
End
)"));
  JamInput m = Echo(1, "Hello");
  // A second PATH subfield; 5030/77 appears nowhere else in the message, so finding it in the tree
  // proves the scanned path was read.
  m.subs.push_back({2002, "5030/77 5020/1"});
  WriteJamBase(dir / "fido.dev", {m});
  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::string tree = ReadFile(dir / "tree.txt");
  EXPECT_NE(tree.find("5030/77"), std::string::npos) << tree;
  EXPECT_TRUE(fs::exists(dir / "fido.db"));
  // The log reports that one tree was made.
  EXPECT_TRUE(r.Has("routex.making.1"));
}

TEST(ScanCommandTest, DamagedMessageIsReportedAndTheRestProcessed) {
  TempDir dir;
  WriteConfig(dir.path(), Node(R"(
Area FIDO.DEV
  Type Jam
  Path fido.dev
  Vivu.Extended ALL
End
Block ALL
  Subjects *
  Actions "SETSUBJ Seen"
End
)"));
  // Every message matches the rule, so each readable one is changed; message 2 is then damaged
  // below.
  WriteJamBase(dir / "fido.dev", {Echo(1, "a"), Echo(2, "b"), Echo(3, "c")});
  JamImage before = Image(dir / "fido.dev");
  // Message 2: its first subfield claims more bytes than its header holds.
  std::string jhr = ReadFile(dir / "fido.dev.jhr");
  // The four overwritten bytes lie at header_offset + 80. The damage report must name
  // header_offset + 76, four bytes earlier.
  uint32_t at = before.live[2].header_offset + 76 + 4;
  jhr.replace(at, 4, std::string("\xff\xff\x00\x00", 4));
  WriteFile(dir / "fido.dev.jhr", jhr);

  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0);
  // Two scanned and changed, and one damaged; the damaged message is not counted as scanned.
  EXPECT_EQ(DoneArgs(r, "FIDO.DEV"), Counts("FIDO.DEV", 2, 0, 2, 0, 1));
  const RawLogLine* damaged = r.Find("scan.message.damaged");
  ASSERT_NE(damaged, nullptr);
  // The report names the message number, the header file, and that earlier offset.
  EXPECT_EQ(damaged->args[1], "2");
  EXPECT_EQ(damaged->args[2], (dir / "fido.dev.jhr").string());
  EXPECT_EQ(damaged->args[3], std::to_string(at - 4));
}

// An unreadable base must be neither touched nor allowed to stop the others. The run still ends
// with 74 to show the failure.
TEST(ScanCommandTest, BaseThatFailsToOpenIsLeftAsItIsAndTheOthersScanned) {
  TempDir dir;
  WriteConfig(dir.path(), Node(kEchoNode));
  WriteJamBase(dir / "fido.dev", {Echo(1, "casino")});
  WriteJamBase(dir / "copies", {Echo(2, "casino")});
  std::string jhr = ReadFile(dir / "fido.dev.jhr");
  jhr.resize(700);  // shorter than its fixed header
  WriteFile(dir / "fido.dev.jhr", jhr);
  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  EXPECT_EQ(r.exit_code, 74);
  const RawLogLine* failed = r.Find("scan.base.failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->args[1], (dir / "fido.dev.jhr").string());
  // The failure names the header file and the size it was found with.
  EXPECT_EQ(failed->args[2], "700");
  EXPECT_EQ(ReadFile(dir / "fido.dev.jhr"), jhr);
  // SYSOP.COPIES has no rules of its own, so its casino message is scanned and kept.
  EXPECT_EQ(DoneArgs(r, "SYSOP.COPIES"), Counts("SYSOP.COPIES", 1, 0, 0, 0));
}

// One case per family of vivu actions, through scan: the rule block of area ECHO and what the
// bases and files show afterwards.
struct ActionCase {
  // Shown by SCOPED_TRACE when a check fails.
  const char* name;
  const char* rule;  // keys of the rule block
  // Receives the directory for files a rule writes, the ECHO image, and the OTHER image, which
  // stays empty when OTHER was never written.
  void (*check)(const TempDir& dir, const JamImage& echo, const JamImage& other);
};

// Every case scans one message, serial 1, to All with subject "Hello".
const ActionCase kActionCases[] = {
    {"kill", "Actions KILL",
     [](const TempDir&, const JamImage& echo, const JamImage&) { EXPECT_TRUE(echo.live.empty()); }},
    {"rewrite subject", "Actions \"SETSUBJ [x] @subject\"",
     [](const TempDir&, const JamImage& echo, const JamImage&) {
       // @subject expands to the old subject.
       EXPECT_EQ(echo.live.at(1).Sub(6), "[x] Hello");
     }},
    {"rewrite names", "Actions \"SETFROM Robot\"\n  Actions SWAPNAME",
     [](const TempDir&, const JamImage& echo, const JamImage&) {
       // SETFROM runs before SWAPNAME: the sender first becomes Robot, then the names swap,
       // leaving Robot as recipient and All as sender.
       EXPECT_EQ(echo.live.at(1).Sub(2), "All");
       EXPECT_EQ(echo.live.at(1).Sub(3), "Robot");
       // The index CRC follows the new recipient.
       EXPECT_EQ(echo.live.at(1).index_crc, BitwiseJamCrc("Robot"));
     }},
    {"copy", "Actions \"COPY OTHER\"",
     [](const TempDir&, const JamImage& echo, const JamImage& other) {
       // COPY keeps the original, and the copy carries no AREA line.
       EXPECT_EQ(echo.live.size(), 1u);
       ASSERT_EQ(other.live.size(), 1u);
       EXPECT_EQ(other.live.begin()->second.Sub(6), "Hello");
       EXPECT_EQ(other.live.begin()->second.text.find("AREA:"), std::string::npos);
     }},
    {"move", "Actions \"MOVE OTHER\"",
     [](const TempDir&, const JamImage& echo, const JamImage& other) {
       // MOVE empties ECHO; the moved message keeps the serial subfield "2:5020/1 00001001" that
       // Echo(1, ...) wrote.
       EXPECT_TRUE(echo.live.empty());
       ASSERT_EQ(other.live.size(), 1u);
       EXPECT_EQ(other.live.begin()->second.text.find("AREA:"), std::string::npos);
       EXPECT_EQ(other.live.begin()->second.Sub(4), "2:5020/1 00001001");
     }},
    {"save", "Actions \"SAVEAPPEND saved.txt\"",
     [](const TempDir& dir, const JamImage& echo, const JamImage&) {
       // The saved file holds the body, and the message stays in ECHO.
       EXPECT_NE(ReadFile(dir / "saved.txt").find("Hello, All!"), std::string::npos);
       EXPECT_EQ(echo.live.size(), 1u);
     }},
    {"delete lines", "Actions \"KILLSTRING Hello*\"",
     [](const TempDir&, const JamImage& echo, const JamImage&) {
       // KILLSTRING removes the line "Hello, All!" and leaves the others, the Origin line among
       // them.
       EXPECT_EQ(echo.live.at(1).text.find("Hello"), std::string::npos);
       EXPECT_NE(echo.live.at(1).text.find("Origin"), std::string::npos);
     }},
    {"footer", "Actions \"ADDFOOTER footer.txt\"",
     [](const TempDir&, const JamImage& echo, const JamImage&) {
       EXPECT_NE(echo.live.at(1).text.find("Footer line"), std::string::npos);
       EXPECT_EQ(echo.live.at(1).Subs(2001).size(), 1u);  // SEEN-BY still last
     }},
    {"sender address", "Actions \"SETFROMADDR 2:5020/77\"",
     [](const TempDir&, const JamImage& echo, const JamImage&) {
       // SETFROMADDR replaces the address subfield the message started with.
       EXPECT_EQ(echo.live.at(1).Sub(0), "2:5020/77");
     }},
};

// Each case gets its own directory and config, with the rule keys placed inside Block RULE below
// its Subjects line.
TEST(ScanCommandTest, EachActionFamilyThroughTheWholePath) {
  for (const ActionCase& c : kActionCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConfig(dir.path(), Node(std::string(R"(
Area ECHO
  Type Jam
  Path echo
  Vivu.Extended RULE
End
Area OTHER
  Type Jam
  Path other
End
Block RULE
  Subjects Hello
  )") + c.rule + "\nEnd\n"));
    // Written for every case, though only the footer case reads it.
    WriteFile(dir / "footer.txt", "Footer line\n");
    WriteJamBase(dir / "echo", {Echo(1, "Hello")});
    RunResult r = RunKernel(dir.path(), {"-q", "scan"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    JamImage other;
    // OTHER's files exist only after a copy or move wrote to it; otherwise the check gets an empty
    // image.
    if (fs::exists(dir / "other.jhr")) other = Image(dir / "other");
    c.check(dir, Image(dir / "echo"), other);
  }
}

// A base that does not take a changed message back (its files may not grow past a limit, as on
// a full disk): the area stops before that message, the other areas go on, the run ends with 74,
// and the next run takes up exactly there.
struct WriteBackCase {
  // Shown by SCOPED_TRACE when a check fails.
  const char* name;
  const char* area;     // the block of area TIDY
  const char* actions;  // of the rule that changes every message
  // Writes messages 1..5 of TIDY and answers the file size limit that makes the write-back of
  // message 3 the first one to fail.
  uint64_t (*make)(const TempDir& dir);
  // Reads the subject of message n after a run, for the case's base type.
  std::string (*subject)(const TempDir& dir, uint32_t n);
};

// Whole 70-byte lines joined with CR, bytes / 71 of them: 6000 gives 84 lines, 5880 bytes before
// the separators.
std::string LongText(size_t bytes) {
  std::vector<std::string> lines(bytes / 71, std::string(70, 'x'));
  return JoinCr(lines);
}

// Only the JAM case copies, so only it checks the taken-back copy; the MSG case only sets the
// subject.
const WriteBackCase kWriteBackCases[] = {
    {"jam: the text no longer fits", "Type Jam\n  Path tidy",
     "Actions \"SETSUBJ Tidied\"\n  Actions \"KILLSTRING KILLME\"\n  Actions \"COPY COPIES\"",
     [](const TempDir& dir) -> uint64_t {
       std::vector<JamInput> input;
       for (int i = 1; i <= 5; ++i) {
         input.push_back(Echo(i, "Loud!!!"));
         // KILLME on its own line gives KILLSTRING something to delete in every message.
         input.back().text = LongText(6000) + "\rKILLME\r";
       }
       WriteJamBase(dir / "tidy", input);
       // Every write-back appends its changed text: two more fit, the third does not.
       uint64_t jdt = fs::file_size(dir / "tidy.jdt");
       // With five equal messages, jdt / 5 is about one text, so the limit leaves room for two
       // appended texts and a tenth of the file, less than the third. For jdt = 30000 that is
       // 30000 + 12000 + 3000 = 45000.
       return jdt + 2 * (jdt / 5) + jdt / 10;
     },
     [](const TempDir& dir, uint32_t n) { return Image(dir / "tidy").live.at(n).Sub(6); }},
    {"msg: one message too big for its new file", "Type Msg\n  Path tidy",
     "Actions \"SETSUBJ Tidied\"",
     [](const TempDir& dir) -> uint64_t {
       fs::create_directories(dir / "tidy");
       for (int i = 1; i <= 5; ++i) {
         MsgFile m{"Ivan Petrov", "All", "Loud!!!"};
         // Messages 1 and 2 can be rewritten under the 20000-byte limit; 3 to 5 are too big for a
         // new file of that size.
         m.text = LongText(i >= 3 ? 30000 : 2000);
         WriteFile(dir / "tidy" / (std::to_string(i) + ".msg"), EncodeMsg(m));
       }
       return 20000;
     },
     [](const TempDir& dir, uint32_t n) {
       MsgFile m;
       EXPECT_TRUE(DecodeMsg(ReadFile(dir / "tidy" / (std::to_string(n) + ".msg")), &m));
       return m.subject;
     }},
};

// Runs each case under a file size limit, then again without one, checking that the second run
// resumes exactly at message 3.
TEST(ScanCommandTest, WriteBackThatFailsStopsTheAreaBeforeTheMessage) {
  for (const WriteBackCase& c : kWriteBackCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path cfg = WriteConfig(dir.path(), Node(std::string("Area TIDY\n  ") + c.area + R"(
  Vivu.Extended LOUD
End
Area OTHER
  Type Jam
  Path other
  Vivu.Extended LOUD
End
Area COPIES
  Type Jam
  Path copies
End
Block LOUD
  Subjects *!!!*
  )" + c.actions + "\nEnd\n"));
    // Whether the case copies decides the expected copied counts and the checks on the copies
    // base.
    bool copying = std::string(c.actions).find("COPY") != std::string::npos;
    auto copies = [&] { return Image(dir / "copies").live.size(); };
    uint64_t limit = c.make(dir);
    // OTHER must still be scanned and changed even though TIDY stops.
    WriteJamBase(dir / "other", {Echo(1, "Other!!!")});

    // Runs the program with an explicit config path under the size limit that c.make returned.
    RunResult r = RunProgramWithFileLimit(dir.path(), {"-q", "-c", cfg.string(), "scan"}, limit);
    EXPECT_EQ(r.exit_code, 74) << r.console;
    const RawLogLine* failed = r.Find("scan.update.failed");
    ASSERT_NE(failed, nullptr) << r.console;
    EXPECT_EQ(failed->args[1], "3");
    const RawLogLine* stopped = r.Find("scan.area.failed");
    ASSERT_NE(stopped, nullptr);
    // The area, the message it stopped before, and the position it kept, one less.
    EXPECT_EQ(stopped->args, (std::vector<std::string>{"TIDY", "3", "2"}));
    // Two scanned and changed before the stop; message 3 is not counted.
    EXPECT_EQ(DoneArgs(r, "TIDY"), Counts("TIDY", 2, 0, 2, copying ? 2 : 0));
    EXPECT_EQ(DoneArgs(r, "OTHER"), Counts("OTHER", 1, 0, 1, copying ? 1 : 0));
    // The copy of message 3 is taken back: the next run makes it again.
    if (copying) {
      EXPECT_EQ(r.Count("scan.added.taken.back"), 1);
      // TIDY's two copies and OTHER's one; the copy made for message 3 was removed again.
      EXPECT_EQ(copies(), 3u);
    }
    // TIDY's saved position is 2, so the next run starts at message 3.
    EXPECT_NE(ReadFile(dir / "state/scan.positions").find("TIDY\t2\n"), std::string::npos);
    for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(c.subject(dir, n), n < 3 ? "Tidied" : "Loud!!!");

    r = RunKernel(dir.path(), {"-q", "scan"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    // The second run scans only messages 3 to 5, and the copies base grows from three to six.
    EXPECT_EQ(DoneArgs(r, "TIDY"), Counts("TIDY", 3, 0, 3, copying ? 3 : 0));
    for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(c.subject(dir, n), "Tidied") << n;
    if (copying) {
      EXPECT_EQ(copies(), 6u);
    }
  }
}

// Twelve runs are killed after a random delay. After each one, every message must be either as it
// was or fully changed, never in a half state.
TEST(ScanCommandTest, KilledAtRandomPointsEveryBaseStaysWhole) {
  TempDir dir;
  WriteConfig(dir.path(), Node(kEchoNode));
  constexpr int kMessages = 300;
  std::vector<JamInput> input;
  for (int i = 1; i <= kMessages; ++i) {
    // i % 3 chooses the outcome: 0 is killed, 1 gets a new subject, 2 is left unless copied.
    const char* subject = i % 3 == 0 ? "casino" : i % 3 == 1 ? "Loud!!!" : "Question";
    // Every fifth message goes to Sysop.
    input.push_back(Echo(i, subject, i % 5 == 0 ? "Sysop" : "All"));
  }
  WriteJamBase(dir / "fido.dev", input);
  JamImage original = Image(dir / "fido.dev");

  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    JamImage now = Image(dir / "fido.dev");
    for (const auto& [n, m] : now.live) {
      const JamMsg& was = original.live.at(n);
      // Equal header bytes mean the header was not touched.
      if (m.header_bytes == was.header_bytes) continue;  // as before
      EXPECT_EQ(m.Sub(6), "Tidied") << n;                // or as after
      EXPECT_EQ(m.text, was.text) << n;
      EXPECT_EQ(m.Sub(4), was.Sub(4)) << n;
    }
    // Only casino messages may be deleted.
    for (uint32_t n : now.deleted) EXPECT_EQ(original.live.at(n).Sub(6), "casino") << n;
    // Read only so the reader reports it if the copies base is not whole.
    if (fs::exists(dir / "copies.jhr")) Image(dir / "copies");
    std::string state = ReadFile(dir / "state/scan.positions");
    // A position file cut mid-line would not end in a newline.
    EXPECT_TRUE(state.empty() || state.back() == '\n') << state;
  };

  // A fixed seed makes the kill delays repeat from run to run.
  std::mt19937 rng(20261213);
  int kills = 0;
  for (int round = 0; round < 12; ++round) {
    std::uniform_int_distribution<int> us(1000, 60000);
    // RunAndKill answers true when the run was cut short.
    if (RunAndKill(dir.path(), {"scan"}, std::chrono::microseconds(us(rng)))) ++kills;
    check("after round " + std::to_string(round));
  }
  EXPECT_GT(kills, 0);  // some run was cut short
  // A last full run finishes what the killed ones left.
  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0);
  JamImage final_image = Image(dir / "fido.dev");
  for (const auto& [n, m] : original.live) {
    if (m.Sub(6) == "casino") {
      EXPECT_EQ(final_image.live.count(n), 0u) << n;
    } else if (m.Sub(6) == "Loud!!!") {
      EXPECT_EQ(final_image.live.at(n).Sub(6), "Tidied") << n;
    }
  }
  // A kill between adding a copy and saving the position may copy that message once more.
  size_t copies = Image(dir / "copies").live.size();
  size_t want = 0;
  for (const auto& [n, m] : original.live)
    if (m.Sub(3) == "Sysop" && m.Sub(6) == "Question") ++want;  // the first matching block ends
  EXPECT_GE(copies, want);
  // At most one extra copy per killed run.
  EXPECT_LE(copies, want + static_cast<size_t>(kills));
}

// uuencode of a short text (up to 45 bytes) as one whole file.
std::vector<std::string> UueFile(const std::string& name, const std::string& bytes) {
  // Each 6-bit value v becomes v + 32, except 0, which becomes a backtick.
  auto enc = [](int v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  // The line begins with its byte count: "Serial 0001" is 11 bytes, which encodes as '+'.
  std::string line(1, enc(static_cast<int>(bytes.size())));
  // Every three input bytes make four characters, and a short last group is padded with zero
  // bytes, so 11 bytes give 16 characters.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned char b[3] = {0, 0, 0};
    for (size_t j = 0; j < 3 && i + j < bytes.size(); ++j)
      b[j] = static_cast<unsigned char>(bytes[i + j]);
    line += enc(b[0] >> 2);
    line += enc(((b[0] & 3) << 4) | (b[1] >> 4));
    line += enc(((b[1] & 15) << 2) | (b[2] >> 6));
    line += enc(b[2] & 63);
  }
  // The lone backtick line closes the data before "end".
  return {"begin 644 " + name, line, "`", "end"};
}

// Zero-padded to four digits, so every serial is 11 characters, e.g. "Serial 0007"; EffectCounts
// takes exactly 11.
std::string Serial(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "Serial %04d", n);
  return text;
}

// How often each serial shows in the outside effects of a scan: saved, copied, hatched.
std::map<std::string, std::map<std::string, int>> EffectCounts(const TempDir& dir) {
  std::map<std::string, std::map<std::string, int>> out;
  std::istringstream saved(ReadFile(dir / "saved.txt"));
  std::string line;
  while (std::getline(saved, line)) {
    // A trailing CR is stripped so the whole serial line is the key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind at position 0 works as a prefix test.
    if (line.rfind("Serial ", 0) == 0) ++out["saved"][line];
  }
  if (fs::exists(dir / "copies.jhr")) {
    for (const auto& [n, m] : Image(dir / "copies").live) {
      size_t at = m.text.find("Serial ");
      // Eleven characters: "Serial " and four digits.
      if (at != std::string::npos) ++out["copied"][m.text.substr(at, 11)];
    }
  }
  if (fs::exists(dir / "tic")) {
    for (const auto& e : fs::directory_iterator(dir / "tic")) {
      std::string tic = ReadFile(e.path());
      size_t at = tic.find("File F");
      // Skips the six characters of "File F", so "File F0007.TXT" gives "0007".
      if (at != std::string::npos) ++out["hatched"][tic.substr(at + 6, 4)];
    }
  }
  return out;
}

// SAVE has Continue.Loop, so CC is tried after it; FILES decodes the uuencoded messages and
// hatches them, leaving tic files in tic. After any round, no more distinct serials may show a
// repeated effect than there were kills.
TEST(ScanCommandTest, KilledAtRandomPointsNoOutsideEffectRepeatsBeyondOneMessage) {
  TempDir dir;
  WriteConfig(dir.path(), Node(R"(
Plugin HATCHER
Hatcher.Repack.Directory repack
Area ECHO
  Type Jam
  Path echo
  Vivu.Extended SAVE
  Vivu.Extended CC
End
Area COPIES
  Type Jam
  Path copies
End
Area FILES
  Type Jam
  Path files
  Decode Hatcher
  Hatcher.Fileecho NODE.FILES
  Hatcher.Fileecho.Inbound inb
  Hatcher.Fileecho.Tic.Dir tic
  Hatcher.Fileecho.Tic.Name tv??????.tic
  Hatcher.Fileecho.Tic.Lines "Area @fileecho"
  Hatcher.Fileecho.Tic.Lines "File @filename"
End
Block SAVE
  Subjects *
  Actions "SAVEAPPEND saved.txt"
  Continue.Loop Yes
End
Block CC
  Contains *copy me*
  Actions "COPY COPIES"
End
)"));
  constexpr int kMessages = 150, kFiles = 50;
  std::vector<JamInput> echo, files;
  for (int i = 1; i <= kMessages; ++i) {
    echo.push_back(Echo(i, "Note"));
    // Every third message asks to be copied: 50 of 150.
    echo.back().text = JoinCr({Serial(i), i % 3 == 0 ? "please copy me" : "plain", "--- test"});
  }
  for (int i = 1; i <= kFiles; ++i) {
    files.push_back(Echo(i, "File"));
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    // Each file message carries one single-line uuencoded file whose content is its serial.
    files.back().text = JoinCr(UueFile(name, Serial(i)));
  }
  WriteJamBase(dir / "echo", echo);
  WriteJamBase(dir / "files", files);

  // Messages of which some effect happened more than once.
  auto repeated = [&]() {
    std::set<std::string> twice;
    for (const auto& [what, counts] : EffectCounts(dir))
      for (const auto& [serial, n] : counts)
        if (n > 1) twice.insert(what == "hatched" ? "file " + serial : serial);
    return twice;
  };

  std::mt19937 rng(20261214);
  // A whole scan of this node takes a few tens of milliseconds on a quiet machine: the kills
  // must come early enough to cut some run short, or there is nothing to test.
  std::uniform_int_distribution<int> us(2000, 150000);
  int kills = 0;
  for (int round = 0; round < 10; ++round) {
    if (RunAndKill(dir.path(), {"scan"}, std::chrono::microseconds(us(rng)))) ++kills;
    std::set<std::string> twice = repeated();
    // Each killed run may repeat the effects of at most the one message it was in.
    EXPECT_LE(twice.size(), static_cast<size_t>(kills)) << "after round " << round;
  }
  EXPECT_GT(kills, 0);
  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  auto counts = EffectCounts(dir);
  // In the end every message is saved, every third copied and every file hatched, counted as
  // distinct serials.
  EXPECT_EQ(counts["saved"].size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(counts["copied"].size(), static_cast<size_t>(kMessages / 3));
  EXPECT_EQ(counts["hatched"].size(), static_cast<size_t>(kFiles));
  EXPECT_LE(repeated().size(), static_cast<size_t>(kills));
}

// A paragraph written as one line by a modern editor: about 1000 bytes, words with CP866 letters.
std::string Paragraph() {
  // Appends numbered words until the string holds at least 1000 bytes, with no line break
  // anywhere.
  std::string p;
  for (int i = 0; p.size() < 1000; ++i)
    p += "\xaf\xe0\xa8\xa2\xa5\xe2 word" + std::to_string(i) + " ";
  return p;
}

// A message the rules change keeps its long lines byte for byte, in every kind of base.
struct LongLineCase {
  const char* name;
  const char* area;
  std::string (*make)(const TempDir& dir, const std::string& text);  // answers the stored text
  std::string (*read)(const TempDir& dir, std::string* subject);     // the text after the scan
};

// Each case stores the same text. The squish and msg cases add a SEEN-BY and a PATH line, and make
// returns them too, so the comparison covers them.
const LongLineCase kLongLineCases[] = {
    {"jam", "Type Jam\n  Path tidy",
     [](const TempDir& dir, const std::string& text) {
       JamInput m = Echo(1, "Loud!!!");
       m.text = text;
       WriteJamBase(dir / "tidy", {m});
       return text;
     },
     [](const TempDir& dir, std::string* subject) {
       JamMsg m = Image(dir / "tidy").live.at(1);
       *subject = m.Sub(6);
       return m.text;
     }},
    {"squish", "Type Squish\n  Path tidy",
     [](const TempDir& dir, const std::string& text) {
       kernel::StoredMessage m;
       m.from_name = "Ivan Petrov";
       m.to_name = "All";
       m.subject = "Loud!!!";
       m.date_text = "14 Dec 26  03:00:00";
       // Splits the text at CRs into the stored message's lines.
       for (size_t at = 0; at < text.size();) {
         size_t cr = text.find('\r', at);
         m.lines.push_back(text.substr(at, cr - at));
         at = cr + 1;
       }
       m.lines.push_back("SEEN-BY: 5020/1 2");
       m.lines.push_back("\x01PATH: 5020/1");
       kernel::BaseStatus st;
       // Written through the kernel's own OpenMessageBase and Append; the reason is reported if
       // either fails.
       auto base = kernel::OpenMessageBase(kernel::BaseType::kSquish, (dir / "tidy").string(), &st);
       uint32_t n = 0;
       EXPECT_TRUE(base != nullptr && base->Append(m, &n).ok) << st.reason;
       return JoinCr(m.lines);
     },
     [](const TempDir& dir, std::string* subject) {
       std::vector<kernel::StoredMessage> got = ReadBase(kernel::BaseType::kSquish, dir / "tidy");
       // A wrong message count is returned as text, so the comparison fails and shows it.
       if (got.size() != 1) return std::string("messages: ") + std::to_string(got.size());
       *subject = got[0].subject;
       return JoinCr(got[0].lines);
     }},
    {"msg", "Type Msg\n  Path tidy",
     [](const TempDir& dir, const std::string& text) {
       MsgFile m{"Ivan Petrov", "All", "Loud!!!"};
       m.text = text + JoinCr({"SEEN-BY: 5020/1 2", "\x01PATH: 5020/1"});
       WriteFile(dir / "tidy/1.msg", EncodeMsg(m));
       return m.text;
     },
     [](const TempDir& dir, std::string* subject) {
       MsgFile m;
       EXPECT_TRUE(DecodeMsg(ReadFile(dir / "tidy/1.msg"), &m));
       *subject = m.subject;
       return m.text;
     }},
};

// The rule changes only the subject, so the whole text, long paragraph included, must come back
// unchanged.
TEST(ScanCommandTest, LongLinesOfAChangedMessageAreWrittenBackWhole) {
  for (const LongLineCase& c : kLongLineCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConfig(dir.path(), Node(std::string("Area TIDY\n  ") + c.area + R"(
  Vivu.Extended LOUD
End
Block LOUD
  Subjects *!!!*
  Actions "SETSUBJ Tidied"
End
)"));
    // Exactly 510 bytes: two whole pieces and no shorter last one.
    std::string text = JoinCr({"Hello!", Paragraph(), std::string(510, 'x'), "", "Short line",
                               "--- test", " * Origin: test (2:5020/1)"});
    std::string stored = c.make(dir, text);
    RunResult r = RunKernel(dir.path(), {"-q", "scan"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    // One scanned and one changed.
    EXPECT_EQ(DoneArgs(r, "TIDY"), Counts("TIDY", 1, 0, 1, 0));
    std::string subject;
    EXPECT_EQ(c.read(dir, &subject), stored);
    EXPECT_EQ(subject, "Tidied");
  }
}

// A PATH line longer than 255 bytes, with the node 1024 of net 5020 across byte 255.
std::string LongPathData() {
  // 16 bytes, the ^A and "PATH: " included.
  std::string line = "\x01PATH: 5020/1 30";
  // 47 four-digit nodes, five bytes each with the space: 16 + 235 = 251.
  for (int k = 0; k < 47; ++k) line += " " + std::to_string(2000 + k);
  EXPECT_EQ(line.size(), 251u);
  // " 1024" takes bytes 251 to 255, so a cut after 255 bytes would leave "102".
  line += " 1024";
  // Fills to at least 400 bytes with nodes counting up from 3000.
  for (int k = 0; line.size() < 400; ++k) line += " " + std::to_string(3000 + k);
  // Ends on a system of another net.
  line += " 463/1";
  return line.substr(7);  // without "^APATH: "
}

TEST(ScanCommandTest, LongPathLineGivesRoutexEverySystem) {
  TempDir dir;
  WriteConfig(dir.path(), Node(R"(
routex.Collect Yes
routex.Make Yes
routex.Groups FIDO.*
Area FIDO.DEV
  Type Jam
  Path fido.dev
  Routex.Database fido.db
  Routex.Root 5020/9999
  Routex.Output tree.txt
  Vivu.Extended LOUD
End
Block LOUD
  Subjects *!!!*
  Actions "SETSUBJ Tidied"
End
)"));
  JamInput m = Echo(1, "Loud!!!");
  std::string path = LongPathData();
  // Replaces the last subfield Echo adds, its own PATH.
  m.subs.back() = {2002, path};
  WriteJamBase(dir / "fido.dev", {m});
  RunResult r = RunKernel(dir.path(), {"-q", "scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::string tree = ReadFile(dir / "tree.txt");
  // Every system of the chain, each once, with the net it belongs to.
  std::vector<std::string> want;
  std::istringstream words(path);
  std::string word, net;
  while (words >> word) {
    // A word with a slash sets the net, and a bare node takes the last net seen: "30" after
    // "5020/1" becomes "5020/30".
    if (word.find('/') != std::string::npos) net = word.substr(0, word.find('/'));
    want.push_back(word.find('/') == std::string::npos ? net + "/" + word : word);
  }
  std::vector<std::string> got;
  std::istringstream lines(tree);
  std::string line;
  // The first line is the root and is left out.
  std::getline(lines, line);  // the root
  while (std::getline(lines, line)) {
    size_t at = line.find_first_of("0123456789");
    ASSERT_NE(at, std::string::npos) << line;
    // The address is taken as the first run of digits up to a space or CR.
    got.push_back(line.substr(at, line.find_first_of(" \r", at) - at));
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want) << tree;
  EXPECT_EQ(std::count(got.begin(), got.end(), "5020/1024"), 1);
  // No "5020/102" means 1024 was not cut in two at byte 255.
  EXPECT_EQ(std::count(got.begin(), got.end(), "5020/102"), 0);
  // Written back with the message: the same systems in PATH lines of at most 255 bytes, every
  // one starting with a net.
  JamMsg back = Image(dir / "fido.dev").live.at(1);
  EXPECT_EQ(back.Sub(6), "Tidied");
  std::string joined;
  for (const std::string& data : back.Subs(2002)) {
    // With the 7 bytes of "^APATH: " counted back in, each line stays within 255 bytes.
    EXPECT_LE(data.size() + 7, 255u);
    // Each line must start with net/node, so no line begins with a bare node that has lost its
    // net.
    EXPECT_NE(data.substr(0, data.find(' ')).find('/'), std::string::npos) << data;
    joined += (joined.empty() ? "" : " ") + data;
  }
  // 400 bytes do not fit in one line.
  EXPECT_GT(back.Subs(2002).size(), 1u);
  std::vector<std::string> again;
  std::istringstream rewords(joined);
  net.clear();
  while (rewords >> word) {
    if (word.find('/') != std::string::npos) net = word.substr(0, word.find('/'));
    again.push_back(word.find('/') == std::string::npos ? net + "/" + word : word);
  }
  std::sort(again.begin(), again.end());
  // Expanding nets across the rejoined lines gives the same systems as the original chain.
  EXPECT_EQ(again, want);
}

}  // namespace
}  // namespace tv::test
