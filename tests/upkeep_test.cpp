// `trelvane purge` and `trelvane pack` through the real kernel and configuration, on bases made by
// the tests' own writer and read back by the tests' own reader (scan_support.h), which shares no
// code with the kernel's bases.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "tests/scan_support.h"
#include "tests/squish_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

constexpr uint32_t kDay = 86400;

uint32_t DaysAgo(int days) {
  return static_cast<uint32_t>(time(nullptr)) - static_cast<uint32_t>(days) * kDay;
}

constexpr uint32_t kEcho = 0x01000000, kLocal = 0x00000001, kSent = 0x00000010;

JamInput Msg(int serial, uint32_t written, uint32_t arrived, uint32_t attribute = kEcho) {
  JamInput m;
  m.to = serial % 2 == 0 ? "All" : "Sysop";
  m.subject = "Message " + std::to_string(serial);
  m.date = written;
  m.arrived = arrived;
  m.attribute = attribute;
  m.subs = {{0, "2:5020/1"},
            {4, "2:5020/1 " + std::to_string(0x1000 + serial)},
            {2000, "CHRS: CP866 2"},
            {2001, "5020/1 9999"},
            {2002, "5020/1"}};
  m.text = JoinCr({"Text of message " + std::to_string(serial), std::string(serial * 7, 'x'),
                   "--- test", " * Origin: test (2:5020/1)"});
  return m;
}

JamImage Image(const fs::path& base) {
  JamImage image;
  std::string error;
  EXPECT_TRUE(ReadJamBase(base, &image, &error)) << base << ": " << error;
  return image;
}

std::set<uint32_t> Live(const JamImage& image) {
  std::set<uint32_t> out;
  for (const auto& [n, m] : image.live) out.insert(n);
  return out;
}

std::vector<std::string> ArgsOf(const RunResult& r, const std::string& id, const std::string& tag,
                                size_t tag_at = 0) {
  for (const RawLogLine& l : r.log)
    if (l.id == id && l.args.size() > tag_at && l.args[tag_at] == tag) return l.args;
  return {};
}

std::string Config(std::string_view global, std::string_view area_keys, const char* type = "Jam") {
  std::string cfg(global);
  cfg += std::string("\nArea FIDO.DEV\n  Type ") + type + "\n  Path fido.dev\n";
  cfg += area_keys;
  cfg += "\nEnd\nArea NETMAIL\n  Type Jam\n  Path netmail\n  Netmail Yes\nEnd\n";
  return cfg;
}

// One base of eight echomail messages, each telling purge something different.
std::vector<JamInput> EightMessages() {
  return {
      Msg(1, DaysAgo(100), DaysAgo(100)),                          // old both ways
      Msg(2, DaysAgo(100), DaysAgo(1)),                            // written long ago, arrived now
      Msg(3, DaysAgo(1), DaysAgo(100)),                            // written now, arrived long ago
      Msg(4, DaysAgo(50), DaysAgo(50)),                            // old both ways
      Msg(5, DaysAgo(100), DaysAgo(100), kEcho | kLocal),          // written here, not sent yet
      Msg(6, DaysAgo(100), DaysAgo(100), kEcho | kLocal | kSent),  // written here, sent
      Msg(7, DaysAgo(1), DaysAgo(1)),                              // new
      Msg(8, DaysAgo(100), DaysAgo(100)),  // old, but the rules have not seen it yet
  };
}

// The same messages in a Squish base, written through the kernel's base; the date each arrived
// is then set in its XMSG (a DOS date and time at offset 168), as the Squish documents lay it out.
void WriteSquishBase(const fs::path& base, const std::vector<JamInput>& input) {
  kernel::BaseStatus st;
  auto b = kernel::OpenMessageBase(kernel::BaseType::kSquish, base.string(), &st);
  ASSERT_NE(b, nullptr) << st.reason;
  for (const JamInput& in : input) {
    kernel::StoredMessage m;
    m.from_name = "Ivan Petrov";
    m.to_name = in.to;
    m.subject = in.subject;
    time_t t = in.date;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char date[32];
    strftime(date, sizeof date, "%d %b %y  %H:%M:%S", &tm);
    m.date_text = date;
    m.attributes = ((in.attribute & kLocal) ? 0x0100 : 0) | ((in.attribute & kSent) ? 0x0008 : 0);
    m.lines = {"\x01MSGID: " + in.subs[1].data};
    for (size_t at = 0; at < in.text.size();) {
      size_t cr = in.text.find('\r', at);
      m.lines.push_back(in.text.substr(at, cr - at));
      at = cr + 1;
    }
    uint32_t n = 0;
    ASSERT_TRUE(b->Append(m, &n).ok);
  }
  b.reset();
  std::string sqd = ReadFile(base.string() + ".sqd"), sqi = ReadFile(base.string() + ".sqi");
  auto u32 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  };
  for (size_t i = 0; i < input.size(); ++i) {
    time_t t = input[i].arrived;
    struct tm tm {};
    gmtime_r(&t, &tm);
    uint16_t d = static_cast<uint16_t>(tm.tm_mday | (tm.tm_mon + 1) << 5 | (tm.tm_year - 80) << 9);
    uint16_t h = static_cast<uint16_t>(tm.tm_sec / 2 | tm.tm_min << 5 | tm.tm_hour << 11);
    size_t at = u32(sqi, i * 12) + 28 + 168;
    sqd[at] = static_cast<char>(d & 0xFF);
    sqd[at + 1] = static_cast<char>(d >> 8);
    sqd[at + 2] = static_cast<char>(h & 0xFF);
    sqd[at + 3] = static_cast<char>(h >> 8);
  }
  WriteFile(base.string() + ".sqd", sqd);
}

std::set<uint32_t> LiveSquish(const fs::path& base) {
  std::set<uint32_t> out;
  for (const kernel::StoredMessage& m : ReadBase(kernel::BaseType::kSquish, base))
    out.insert(m.number);
  return out;
}

// Purge by age (arrived or written) and by count, with the area's own values and the global
// defaults; never a message not scanned yet nor one not sent yet. The same in a Squish base.
TEST(Purge, AgeCountAndWhatIsNeverTouched) {
  struct Case {
    const char* name;
    const char* global;
    const char* area;
    bool scanned;  // the node has scan positions: FIDO.DEV scanned up to 7
    std::set<uint32_t> kept;
    std::vector<std::string> counts;  // removed, kept, not scanned, not sent, damaged
  };
  const Case cases[] = {
      {"days by arrival", "Purge.Days 30", "", true, {2, 5, 7, 8}, {"4", "4", "1", "1", "0"}},
      {"days by date written",
       "Purge.Days 30\nPurge.Written Yes",
       "",
       true,
       {3, 5, 7, 8},
       {"4", "4", "1", "1", "0"}},
      {"written date set in the area",
       "Purge.Days 30",
       "  Purge.Written Yes",
       true,
       {3, 5, 7, 8},
       {"4", "4", "1", "1", "0"}},
      {"count", "Purge.Max 3", "", true, {5, 6, 7, 8}, {"4", "4", "1", "1", "0"}},
      {"the area's 0 keeps",
       "Purge.Days 30\nPurge.Max 3",
       "  Purge.Days 0\n  Purge.Max 0",
       true,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {}},
      {"the area's own days",
       "",
       "  Purge.Days 60",
       true,
       {2, 4, 5, 7, 8},
       {"3", "5", "1", "1", "0"}},
      {"a node that never scans", "Purge.Days 30", "", false, {2, 5, 7}, {"5", "3", "0", "1", "0"}},
  };
  for (const Case& c : cases)
    for (bool squish : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (squish ? ", Squish" : ", JAM"));
      TempDir dir;
      WriteConfig(dir.path(), Config(c.global, c.area, squish ? "Squish" : "Jam"));
      if (squish)
        WriteSquishBase(dir / "fido.dev", EightMessages());
      else
        WriteJamBase(dir / "fido.dev", EightMessages());
      WriteJamBase(dir / "netmail", {Msg(1, DaysAgo(100), DaysAgo(100))});
      if (c.scanned) WriteFile(dir / "state" / "scan.positions", "FIDO.DEV\t7\n");
      RunResult r = RunKernel(dir.path(), {"-q", "purge"});
      EXPECT_EQ(r.exit_code, 0) << r.console;
      if (squish) {
        EXPECT_EQ(LiveSquish(dir / "fido.dev"), c.kept);
      } else {
        JamImage image = Image(dir / "fido.dev");
        EXPECT_EQ(Live(image), c.kept);
        EXPECT_EQ(image.active, c.kept.size());
      }
      std::vector<std::string> want;
      if (!c.counts.empty()) {
        want = {"FIDO.DEV"};
        want.insert(want.end(), c.counts.begin(), c.counts.end());
      }
      EXPECT_EQ(ArgsOf(r, "purge.area.done", "FIDO.DEV"), want);
      // The netmail area follows only its own keys.
      EXPECT_EQ(Live(Image(dir / "netmail")), (std::set<uint32_t>{1}));
      EXPECT_TRUE(ArgsOf(r, "purge.area.done", "NETMAIL").empty());
    }
}

TEST(Purge, NetmailByItsOwnKeysAndOnlyTheNamedAreas) {
  TempDir dir;
  WriteConfig(dir.path(),
              "Purge.Days 30\nArea FIDO.DEV\n  Type Jam\n  Path fido.dev\nEnd\n"
              "Area NETMAIL\n  Type Jam\n  Path netmail\n  Netmail Yes\n"
              "  Purge.Days 10\nEnd\n");
  WriteJamBase(dir / "fido.dev", {Msg(1, DaysAgo(100), DaysAgo(100))});
  WriteJamBase(dir / "netmail",
               {Msg(1, DaysAgo(100), DaysAgo(20)), Msg(2, DaysAgo(100), DaysAgo(5))});
  RunResult r = RunKernel(dir.path(), {"-q", "purge", "netmail"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Live(Image(dir / "netmail")), (std::set<uint32_t>{2}));
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{1}));  // not named
  r = RunKernel(dir.path(), {"-q", "purge", "NO.SUCH"});
  EXPECT_EQ(r.exit_code, 64);
  EXPECT_EQ(ArgsOf(r, "upkeep.area.unknown", "purge"),
            (std::vector<std::string>{"purge", "NO.SUCH"}));
}

void SetMtime(const fs::path& file, uint32_t when) {
  struct timeval tv[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  ASSERT_EQ(utimes(file.c_str(), tv), 0) << file;
}

MsgFile Stored(int serial, uint32_t written, uint16_t attribute = 0) {
  MsgFile m;
  m.from = "Ivan Petrov";
  m.to = "All";
  m.subject = "Message " + std::to_string(serial);
  char date[32];
  time_t t = written;
  struct tm tm {};
  gmtime_r(&t, &tm);
  strftime(date, sizeof date, "%d %b %y  %H:%M:%S", &tm);
  m.date = date;
  m.attribute = attribute;
  m.text = JoinCr({"Text " + std::to_string(serial)});
  return m;
}

// *.MSG: files removed by the time they arrived (their own time) or the date written.
TEST(Purge, MsgFolderByArrivalAndWrittenDate) {
  for (bool written : {false, true}) {
    SCOPED_TRACE(written ? "written" : "arrived");
    TempDir dir;
    WriteConfig(dir.path(), std::string("Purge.Days 30\n") +
                                (written ? "Purge.Written Yes\n" : "") +
                                "Area LOCAL.MSG\n  Type Msg\n  Path msgs\nEnd\n");
    struct {
      int n;
      uint32_t written, arrived;
      uint16_t attribute;
    } files[] = {{1, DaysAgo(100), DaysAgo(100), 0},
                 {2, DaysAgo(100), DaysAgo(1), 0},
                 {3, DaysAgo(1), DaysAgo(100), 0},
                 {4, DaysAgo(100), DaysAgo(100), 0x0100}};  // Local, not Sent
    for (const auto& f : files) {
      fs::path p = dir / "msgs" / (std::to_string(f.n) + ".msg");
      WriteFile(p, EncodeMsg(Stored(f.n, f.written, f.attribute)));
      SetMtime(p, f.arrived);
    }
    RunResult r = RunKernel(dir.path(), {"-q", "purge"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    std::vector<std::string> want = written ? std::vector<std::string>{"3.msg", "4.msg"}
                                            : std::vector<std::string>{"2.msg", "4.msg"};
    EXPECT_EQ(FilesIn(dir / "msgs"), want);
  }
}

std::string Lastread(std::initializer_list<uint32_t> values) {
  std::string out;
  uint32_t user = 0;
  for (uint32_t v : values) {
    for (uint32_t w : {0x1000u + user, user, v, v})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(w >> (8 * i)));
    ++user;
  }
  return out;
}

// After purge and pack every remaining message reads back whole, under its number, with the
// same header fields, subfields and text; the lastread records point at the same messages; the
// files shrank; a message written afterwards by other software gets the next number.
TEST(Pack, JamKeepsNumbersAndEveryMessageWhole) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Max 5\nPurge.Days 30", ""));
  std::vector<JamInput> input;
  for (int i = 1; i <= 10; ++i)
    input.push_back(Msg(i, DaysAgo(1), i == 7 ? DaysAgo(90) : DaysAgo(1)));
  WriteJamBase(dir / "fido.dev", input);
  WriteFile(dir / "fido.dev.jlr", Lastread({6, 9, 10}));
  RunResult r = RunKernel(dir.path(), {"-q", "purge"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  JamImage purged = Image(dir / "fido.dev");
  ASSERT_EQ(Live(purged), (std::set<uint32_t>{6, 8, 9, 10}));
  uintmax_t size_before = fs::file_size(dir / "fido.dev.jhr") + fs::file_size(dir / "fido.dev.jdt");

  r = RunKernel(dir.path(), {"-q", "pack"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(ArgsOf(r, "pack.area.done", "FIDO.DEV").at(1), "4");
  JamImage packed = Image(dir / "fido.dev");
  EXPECT_EQ(packed.base_number, 6u);
  EXPECT_EQ(packed.active, 4u);
  EXPECT_EQ(packed.deleted, (std::vector<uint32_t>{7}));  // a hole keeps its number
  ASSERT_EQ(Live(packed), Live(purged));
  for (const auto& [n, was] : purged.live) {
    const JamMsg& now = packed.live.at(n);
    EXPECT_EQ(now.subs, was.subs) << n;
    EXPECT_EQ(now.text, was.text) << n;
    EXPECT_EQ(now.index_crc, was.index_crc) << n;
    // The fixed part of the header but where the text lies (bytes 60-63).
    EXPECT_EQ(now.header_bytes.substr(0, 60), was.header_bytes.substr(0, 60)) << n;
    EXPECT_EQ(now.header_bytes.substr(64), was.header_bytes.substr(64)) << n;
  }
  EXPECT_LT(fs::file_size(dir / "fido.dev.jhr") + fs::file_size(dir / "fido.dev.jdt"), size_before);
  EXPECT_EQ(ReadFile(dir / "fido.dev.jlr"), Lastread({6, 9, 10}));
  EXPECT_EQ(packed.live.at(6).subs.at(2).data, "Message 6");
  EXPECT_EQ(packed.live.at(9).subs.at(2).data, "Message 9");
  for (const std::string& f : FilesIn(dir.path()))
    EXPECT_EQ(f.find(".tvpack"), std::string::npos) << f;
  EXPECT_FALSE(fs::exists(dir / "fido.dev.jpk"));

  // The kernel reads the packed base too, and the next message gets number 11.
  std::vector<kernel::StoredMessage> read = ReadBase(kernel::BaseType::kJam, dir / "fido.dev");
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].number, 6u);
  AppendJamMessage(dir / "fido.dev", Msg(11, DaysAgo(0), DaysAgo(0)));
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{6, 8, 9, 10, 11}));
  // A second pack has nothing to give back: the files are left as they are, not rewritten.
  struct stat before {};
  ASSERT_EQ(stat((dir / "fido.dev.jhr").c_str(), &before), 0);
  std::string jhr = ReadFile(dir / "fido.dev.jhr");
  r = RunKernel(dir.path(), {"-q", "pack"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  struct stat after {};
  ASSERT_EQ(stat((dir / "fido.dev.jhr").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(dir / "fido.dev.jhr"), jhr);
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{6, 8, 9, 10, 11}));
}

// Every message purged: the base keeps its last number as a hole, so no number is given twice.
SquishImage SquishOf(const fs::path& base) {
  SquishImage image;
  std::string error;
  EXPECT_TRUE(ReadSquishBase(base, &image, &error)) << base << ": " << error;
  return image;
}

std::set<uint32_t> Live(const SquishImage& image) {
  std::set<uint32_t> out;
  for (const auto& [n, m] : image.live) out.insert(n);
  return out;
}

// Pack of a Squish base after purge: no free frame left, every remaining message byte for byte
// what it was (XMSG, control information, text, index hash) under its UMSGID and its place in
// the index, the header's other fields and the lastread file untouched; a base with nothing to
// give back is left as it is.
TEST(Pack, SquishKeepsUmsgidsAndEveryMessageWhole) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Max 5\nPurge.Days 30", "", "Squish"));
  std::vector<JamInput> input;
  for (int i = 1; i <= 10; ++i)
    input.push_back(Msg(i, DaysAgo(1), i == 7 ? DaysAgo(90) : DaysAgo(1)));
  WriteSquishBase(dir / "fido.dev", input);
  std::string sql("\x06\0\0\0\x09\0\0\0", 8);
  WriteFile(dir / "fido.dev.sql", sql);
  RunResult r = RunKernel(dir.path(), {"-q", "purge"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  SquishImage purged = SquishOf(dir / "fido.dev");
  ASSERT_EQ(Live(purged), (std::set<uint32_t>{6, 8, 9, 10}));
  ASSERT_GT(purged.free_frames, 0u);
  uintmax_t size_before = fs::file_size(dir / "fido.dev.sqd");

  r = RunKernel(dir.path(), {"-q", "pack"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(ArgsOf(r, "pack.area.done", "FIDO.DEV").at(1), "4");
  SquishImage packed = SquishOf(dir / "fido.dev");
  EXPECT_EQ(packed.free_frames, 0u);
  EXPECT_EQ(packed.free_frame, 0u);
  EXPECT_EQ(packed.num_msg, 4u);
  EXPECT_EQ(packed.uid, purged.uid);
  EXPECT_EQ(packed.high_water, purged.high_water);
  ASSERT_EQ(Live(packed), Live(purged));
  for (const auto& [n, was] : purged.live) {
    const SquishMsg& now = packed.live.at(n);
    EXPECT_EQ(now.xmsg, was.xmsg) << n;
    EXPECT_EQ(now.ctrl, was.ctrl) << n;
    EXPECT_EQ(now.text, was.text) << n;
    EXPECT_EQ(now.hash, was.hash) << n;
    EXPECT_EQ(now.position, was.position) << n;
  }
  // Only the counts and the frame links of the header change (bytes 4-11, 104-123).
  EXPECT_EQ(packed.header.substr(12, 92), purged.header.substr(12, 92));
  EXPECT_EQ(packed.header.substr(124), purged.header.substr(124));
  EXPECT_LT(fs::file_size(dir / "fido.dev.sqd"), size_before);
  EXPECT_EQ(ReadFile(dir / "fido.dev.sql"), sql);
  for (const std::string& f : FilesIn(dir.path()))
    EXPECT_TRUE(f.find(".tvpack") == std::string::npos && f.find(".spk") == std::string::npos) << f;

  // The kernel reads the packed base, and the next message gets the next UMSGID at the end.
  std::vector<kernel::StoredMessage> read = ReadBase(kernel::BaseType::kSquish, dir / "fido.dev");
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].number, 6u);
  WriteSquishBase(dir / "fido.dev", {Msg(11, DaysAgo(0), DaysAgo(0))});
  EXPECT_EQ(Live(SquishOf(dir / "fido.dev")), (std::set<uint32_t>{6, 8, 9, 10, 11}));
  // A second pack has nothing to give back: the files are left as they are, not rewritten.
  struct stat before {};
  ASSERT_EQ(stat((dir / "fido.dev.sqd").c_str(), &before), 0);
  std::string sqd = ReadFile(dir / "fido.dev.sqd");
  r = RunKernel(dir.path(), {"-q", "pack"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  struct stat after {};
  ASSERT_EQ(stat((dir / "fido.dev.sqd").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(dir / "fido.dev.sqd"), sqd);
}

TEST(Pack, JamWithNothingLeftKeepsItsLastNumber) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Days 30", ""));
  WriteJamBase(dir / "fido.dev",
               {Msg(1, DaysAgo(90), DaysAgo(90)), Msg(2, DaysAgo(90), DaysAgo(90))});
  ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge"}).exit_code, 0);
  RunResult r = RunKernel(dir.path(), {"-q", "pack"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  JamImage packed = Image(dir / "fido.dev");
  EXPECT_EQ(packed.base_number, 2u);
  EXPECT_TRUE(packed.live.empty());
  AppendJamMessage(dir / "fido.dev", Msg(3, DaysAgo(0), DaysAgo(0)));
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{3}));
}

std::string U16s(std::initializer_list<uint16_t> values) {
  std::string out;
  for (uint16_t v : values) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

// *.MSG: renumbered 2..N+1 under a high-water mark, which moves along with the readers' lastread,
// the scan position and the import mark; a lastread past the last message is told.
TEST(Pack, MsgRenumbersWithEveryPointer) {
  TempDir dir;
  WriteConfig(dir.path(), "Area LOCAL.MSG\n  Type Msg\n  Path msgs\nEnd\n");
  MsgFile hwm = Stored(0, DaysAgo(1));
  hwm.subject = "HighWater mark";
  hwm.reply_to = 8;
  WriteFile(dir / "msgs" / "1.msg", EncodeMsg(hwm));
  for (int n : {2, 4, 7, 8, 9})
    WriteFile(dir / "msgs" / (std::to_string(n) + ".msg"), EncodeMsg(Stored(n, DaysAgo(1))));
  WriteFile(dir / "msgs" / "lastread", U16s({4, 7, 30}));
  WriteFile(dir / "state" / "scan.positions", "LOCAL.MSG\t8\n");
  WriteFile(dir / "state" / "import.marks", "9\t" + (dir / "msgs").string() + "\n");
  RunResult r = RunKernel(dir.path(), {"-q", "pack"});
  EXPECT_EQ(r.exit_code, 65) << r.console;  // the lastread past the end
  EXPECT_EQ(ArgsOf(r, "pack.lastread.beyond", "LOCAL.MSG"),
            (std::vector<std::string>{"LOCAL.MSG", "2", "30", "9"}));
  EXPECT_EQ(FilesIn(dir / "msgs"), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg",
                                                             "5.msg", "6.msg", "lastread"}));
  const std::map<int, int> moved = {{2, 2}, {3, 4}, {4, 7}, {5, 8}, {6, 9}};
  for (const auto& [now, was] : moved) {
    MsgFile m;
    ASSERT_TRUE(DecodeMsg(ReadFile(dir / "msgs" / (std::to_string(now) + ".msg")), &m));
    EXPECT_EQ(m.subject, "Message " + std::to_string(was));
  }
  MsgFile mark;
  ASSERT_TRUE(DecodeMsg(ReadFile(dir / "msgs" / "1.msg"), &mark));
  EXPECT_EQ(mark.reply_to, 5);
  EXPECT_EQ(ReadFile(dir / "msgs" / "lastread"), U16s({3, 4, 6}));
  EXPECT_EQ(ReadFile(dir / "state" / "scan.positions"), "LOCAL.MSG\t5\n");
  EXPECT_EQ(ReadFile(dir / "state" / "import.marks"), "6\t" + (dir / "msgs").string() + "\n");
}

// A pack's journal lies in the base's folder, where editors write: one that names files elsewhere
// moves nothing outside the base, whatever it says.
TEST(Pack, AJournalNamingOtherFilesMovesNothingOutsideTheBase) {
  struct Case {
    const char* what;
    const char* area;  // the area's configuration
    fs::path journal;  // relative to the node's folder
    std::string text;  // VICTIM, TARGET: absolute paths; NEAR: the victim from the *.MSG folder
  } cases[] = {
      {"JAM", "Area FIDO.DEV\n  Type Jam\n  Path fido.dev\nEnd\n", "fido.dev.jpk",
       "rename VICTIM\tTARGET\nend\n"},
      {"*.MSG", "Area LOCAL.MSG\n  Type Msg\n  Path msgs\nEnd\n", "msgs/.tvpack",
       "rename NEAR\t3.msg\nlastread NEAR\tlastread\nhighwater 1\tNEAR\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteConfig(dir.path(), c.area);
    const bool jam = std::string(c.what) == "JAM";
    if (jam)
      WriteJamBase(dir / "fido.dev", {Msg(1, DaysAgo(1), DaysAgo(1))});
    else
      WriteFile(dir / "msgs" / "2.msg", EncodeMsg(Stored(2, DaysAgo(1))));
    // Beside the node's folder, so that it is outside every base.
    const fs::path victim = dir.path().parent_path() / (dir.path().filename().string() + ".v");
    const fs::path target = dir / "target";
    WriteFile(victim, "not the base's");
    std::string text = c.text;
    const std::pair<std::string, std::string> words[] = {
        {"VICTIM", victim.string()},
        {"TARGET", target.string()},
        {"NEAR", "../../" + victim.filename().string()}};
    for (const auto& [word, path] : words)
      for (size_t at; (at = text.find(word)) != std::string::npos;)
        text.replace(at, word.size(), path);
    WriteFile(dir.path() / c.journal, text);
    RunKernel(dir.path(), {"-q", "pack"});
    EXPECT_EQ(ReadFile(victim), "not the base's");
    EXPECT_FALSE(fs::exists(target));
    if (!jam) {
      EXPECT_FALSE(fs::exists(dir / "msgs" / "3.msg"));
      EXPECT_EQ(ReadFile(dir / "msgs" / "2.msg"), EncodeMsg(Stored(2, DaysAgo(1))));
    }
    fs::remove(victim);
  }
}

// kill -9 at each step of a pack: right after it the base is the old one or (once the journal is
// whole) becomes the new one at the next run; every message reads back whole either way.
TEST(Pack, KilledAtEachStepLeavesAWholeBase) {
  for (const char* step : {"written", "journal", "renamed"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    WriteConfig(dir.path(), Config("Purge.Max 3", ""));
    std::vector<JamInput> input;
    for (int i = 1; i <= 8; ++i) input.push_back(Msg(i, DaysAgo(1), DaysAgo(1)));
    WriteJamBase(dir / "fido.dev", input);
    ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge"}).exit_code, 0);
    JamImage before = Image(dir / "fido.dev");
    setenv("TRELVANE_PACK_KILL_AT", step, 1);
    RunResult killed = RunProgram(dir.path(), {"-c", "trelvane.cfg", "-q", "pack"});
    unsetenv("TRELVANE_PACK_KILL_AT");
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.console;
    if (std::string(step) == "written") {
      // Nothing of the old base was touched yet.
      JamImage now = Image(dir / "fido.dev");
      EXPECT_EQ(now.base_number, 1u);
      EXPECT_EQ(Live(now), Live(before));
    }
    // The next run finishes or undoes it before anything else.
    RunResult r = RunKernel(dir.path(), {"-q", "scan"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    JamImage after = Image(dir / "fido.dev");
    EXPECT_EQ(after.base_number, std::string(step) == "written" ? 1u : 6u);
    ASSERT_EQ(Live(after), Live(before));
    for (const auto& [n, m] : before.live) EXPECT_EQ(after.live.at(n).text, m.text) << n;
    for (const std::string& f : FilesIn(dir.path()))
      EXPECT_TRUE(f.find(".tvpack") == std::string::npos && f.find(".jpk") == std::string::npos)
          << f;
  }
}

TEST(Pack, SquishKilledAtEachStepLeavesAWholeBase) {
  for (const char* step : {"written", "journal", "renamed"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    WriteConfig(dir.path(), Config("Purge.Max 3", "", "Squish"));
    std::vector<JamInput> input;
    for (int i = 1; i <= 8; ++i) input.push_back(Msg(i, DaysAgo(1), DaysAgo(1)));
    WriteSquishBase(dir / "fido.dev", input);
    ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge"}).exit_code, 0);
    SquishImage before = SquishOf(dir / "fido.dev");
    setenv("TRELVANE_PACK_KILL_AT", step, 1);
    RunResult killed = RunProgram(dir.path(), {"-c", "trelvane.cfg", "-q", "pack"});
    unsetenv("TRELVANE_PACK_KILL_AT");
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.console;
    if (std::string(step) == "written") {
      // Nothing of the old base was touched yet.
      SquishImage now = SquishOf(dir / "fido.dev");
      EXPECT_EQ(now.free_frames, before.free_frames);
      EXPECT_EQ(Live(now), Live(before));
    }
    // Whoever opens the base next finishes or undoes the pack first: here the kernel's base.
    std::vector<kernel::StoredMessage> read = ReadBase(kernel::BaseType::kSquish, dir / "fido.dev");
    ASSERT_EQ(read.size(), before.live.size());
    SquishImage after = SquishOf(dir / "fido.dev");
    EXPECT_EQ(after.free_frames, std::string(step) == "written" ? before.free_frames : 0u);
    ASSERT_EQ(Live(after), Live(before));
    for (const auto& [n, m] : before.live) {
      EXPECT_EQ(after.live.at(n).xmsg, m.xmsg) << n;
      EXPECT_EQ(after.live.at(n).text, m.text) << n;
    }
    for (const std::string& f : FilesIn(dir.path()))
      EXPECT_TRUE(f.find(".tvpack") == std::string::npos && f.find(".spk") == std::string::npos)
          << f;
  }
}

TEST(Pack, MsgKilledAtEachStepIsFinishedWithItsPointers) {
  for (const char* step : {"journal", "renamed"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    WriteConfig(dir.path(), "Area LOCAL.MSG\n  Type Msg\n  Path msgs\nEnd\n");
    for (int n : {3, 5, 6})
      WriteFile(dir / "msgs" / (std::to_string(n) + ".msg"), EncodeMsg(Stored(n, DaysAgo(1))));
    WriteFile(dir / "msgs" / "lastread", U16s({5}));
    WriteFile(dir / "state" / "scan.positions", "LOCAL.MSG\t5\n");
    setenv("TRELVANE_PACK_KILL_AT", step, 1);
    RunResult killed = RunProgram(dir.path(), {"-c", "trelvane.cfg", "-q", "pack"});
    unsetenv("TRELVANE_PACK_KILL_AT");
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.console;
    // Every message is whole under one name whatever the step.
    int whole = 0;
    for (const std::string& f : FilesIn(dir / "msgs")) {
      MsgFile m;
      if (f.size() > 4 && f.substr(f.size() - 4) == ".msg" &&
          DecodeMsg(ReadFile(dir / "msgs" / f), &m))
        ++whole;
    }
    EXPECT_EQ(whole, 3);
    // The next run that takes the run lock (here: scan) finishes it, pointers included.
    RunResult r = RunKernel(dir.path(), {"-q", "scan"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(FilesIn(dir / "msgs"),
              (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "lastread"}));
    EXPECT_EQ(ReadFile(dir / "msgs" / "lastread"), U16s({2}));
    MsgFile m;
    ASSERT_TRUE(DecodeMsg(ReadFile(dir / "msgs" / "3.msg"), &m));
    EXPECT_EQ(m.subject, "Message 6");
    // Scanned up to old 5 = new 2: the scan went on with new 3 (old 6) and no other.
    EXPECT_EQ(ArgsOf(r, "scan.area.done", "LOCAL.MSG").at(1), "1");
  }
}

// kill -9 at random moments of a pack of a larger base, again and again: each time the next run
// leaves a whole base with the same messages.
TEST(Pack, KilledAtRandomMomentsLeavesAWholeBase) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Max 1500", ""));
  std::vector<JamInput> input;
  for (int i = 1; i <= 3000; ++i) input.push_back(Msg(i % 50, DaysAgo(1), DaysAgo(1)));
  WriteJamBase(dir / "fido.dev", input);
  ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge"}).exit_code, 0);
  JamImage before = Image(dir / "fido.dev");
  ASSERT_EQ(before.live.size(), 1500u);
  std::mt19937 random(27);
  for (int round = 0; round < 12; ++round) {
    RunAndKill(dir.path(), {"pack"}, std::chrono::microseconds(random() % 80000));
    // The next run that opens the base finishes or undoes the pack first.
    ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge", "FIDO.DEV"}).exit_code, 0);
    JamImage now = Image(dir / "fido.dev");
    ASSERT_EQ(Live(now), Live(before)) << "round " << round;
    for (const auto& [n, m] : before.live) ASSERT_EQ(now.live.at(n).text, m.text) << n;
  }
}

// The same for a Squish base: after each kill the next run's open leaves a base the tests' own
// checker passes, with the same messages byte for byte.
TEST(Pack, SquishKilledAtRandomMomentsLeavesAWholeBase) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Max 600", "", "Squish"));
  std::vector<JamInput> input;
  for (int i = 1; i <= 1500; ++i) input.push_back(Msg(i % 50, DaysAgo(1), DaysAgo(1)));
  WriteSquishBase(dir / "fido.dev", input);
  ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge"}).exit_code, 0);
  SquishImage before = SquishOf(dir / "fido.dev");
  ASSERT_EQ(before.live.size(), 600u);
  // Each round starts from the purged base, so that every pack has room to give back.
  std::string sqd = ReadFile(dir / "fido.dev.sqd"), sqi = ReadFile(dir / "fido.dev.sqi");
  std::mt19937 random(27);
  for (int round = 0; round < 12; ++round) {
    WriteFile(dir / "fido.dev.sqd", sqd);
    WriteFile(dir / "fido.dev.sqi", sqi);
    RunAndKill(dir.path(), {"pack"}, std::chrono::microseconds(random() % 40000));
    ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge", "FIDO.DEV"}).exit_code, 0);
    SquishImage now = SquishOf(dir / "fido.dev");
    ASSERT_EQ(Live(now), Live(before)) << "round " << round;
    for (const auto& [n, m] : before.live) {
      ASSERT_EQ(now.live.at(n).xmsg, m.xmsg) << n;
      ASSERT_EQ(now.live.at(n).text, m.text) << n;
    }
  }
}

// kill -9 at random moments of a purge: every message is still either whole or deleted as JAM
// marks it, and the next purge finishes the work.
TEST(Purge, KilledAtRandomMomentsLeavesEveryMessageWholeOrDeleted) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Max 1000", ""));
  std::vector<JamInput> input;
  for (int i = 1; i <= 20000; ++i) input.push_back(Msg(i % 50, DaysAgo(1), DaysAgo(1)));
  WriteJamBase(dir / "fido.dev", input);
  JamImage before = Image(dir / "fido.dev");
  std::mt19937 random(27);
  for (int round = 0; round < 6; ++round) {
    RunAndKill(dir.path(), {"purge"}, std::chrono::microseconds(random() % 150000));
    JamImage now = Image(dir / "fido.dev");  // strict: every live index record reads whole
    for (const auto& [n, m] : now.live) ASSERT_EQ(m.text, before.live.at(n).text) << n;
    ASSERT_GE(now.live.size(), 1000u);
  }
  RunResult r = RunKernel(dir.path(), {"-q", "purge"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  JamImage after = Image(dir / "fido.dev");
  ASSERT_EQ(after.live.size(), 1000u);
  EXPECT_EQ(after.live.begin()->first, 19001u);
  EXPECT_EQ(after.active, 1000u);
}

// A base another program holds the JAM lock of is skipped, the others are done.
TEST(Upkeep, LockedBaseIsSkipped) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Days 30", ""));
  WriteJamBase(dir / "fido.dev",
               {Msg(1, DaysAgo(90), DaysAgo(90)), Msg(2, DaysAgo(1), DaysAgo(1))});
  WriteJamBase(dir / "netmail", {Msg(1, DaysAgo(90), DaysAgo(90))});
  std::string jhr = ReadFile(dir / "fido.dev.jhr"), jdx = ReadFile(dir / "fido.dev.jdx");
  int fd = open((dir / "fido.dev.jhr").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
  for (const char* command : {"purge", "pack"}) {
    RunResult r = RunKernel(dir.path(), {"-q", command});
    EXPECT_EQ(r.exit_code, 75) << command << r.console;
    EXPECT_EQ(ArgsOf(r, "upkeep.base.locked", "FIDO.DEV", 1),
              (std::vector<std::string>{command, "FIDO.DEV", (dir / "fido.dev.jhr").string()}));
  }
  EXPECT_EQ(ReadFile(dir / "fido.dev.jhr"), jhr);
  EXPECT_EQ(ReadFile(dir / "fido.dev.jdx"), jdx);
  close(fd);
  RunResult r = RunKernel(dir.path(), {"-q", "purge"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{2}));
}

// A Squish base another program holds the Squish lock of (byte 0 of the .sqd) is skipped too.
TEST(Upkeep, LockedSquishBaseIsNotPacked) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Purge.Max 1", "", "Squish"));
  WriteSquishBase(dir / "fido.dev", EightMessages());
  ASSERT_EQ(RunKernel(dir.path(), {"-q", "purge"}).exit_code, 0);
  std::string sqd = ReadFile(dir / "fido.dev.sqd"), sqi = ReadFile(dir / "fido.dev.sqi");
  int fd = open((dir / "fido.dev.sqd").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
  RunResult r = RunKernel(dir.path(), {"-q", "pack"});
  EXPECT_EQ(r.exit_code, 75) << r.console;
  EXPECT_EQ(ArgsOf(r, "upkeep.base.locked", "FIDO.DEV", 1),
            (std::vector<std::string>{"pack", "FIDO.DEV", (dir / "fido.dev.sqd").string()}));
  EXPECT_EQ(ReadFile(dir / "fido.dev.sqd"), sqd);
  EXPECT_EQ(ReadFile(dir / "fido.dev.sqi"), sqi);
  close(fd);
  r = RunKernel(dir.path(), {"-q", "pack"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(SquishOf(dir / "fido.dev").free_frames, 0u);
}

void Set32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

// Damaged bases: pack leaves them exactly as they were and says where; purge passes over the
// damaged message and removes the others.
TEST(Upkeep, DamagedBasesLoseNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string file;  // which file the log names
    int purge_exit;
    std::vector<std::string> purge_done;  // purge.area.done; empty: no file may change
  };
  const Case cases[] = {
      {"header without signature",
       [](const fs::path& base) {
         std::string jhr = ReadFile(base.string() + ".jhr"), jdx = ReadFile(base.string() + ".jdx");
         uint32_t at = static_cast<uint8_t>(jdx[12]) | static_cast<uint8_t>(jdx[13]) << 8 |
                       static_cast<uint8_t>(jdx[14]) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(jdx[15])) << 24;
         jhr[at] = 'X';
         WriteFile(base.string() + ".jhr", jhr);
       },
       ".jhr",
       65,
       {"FIDO.DEV", "1", "1", "0", "0", "1"}},
      {"index past the end",
       [](const fs::path& base) {
         std::string jdx = ReadFile(base.string() + ".jdx");
         Set32(&jdx, 12, 0x7FFFFFF0);
         WriteFile(base.string() + ".jdx", jdx);
       },
       ".jdx",
       65,
       {"FIDO.DEV", "1", "1", "0", "0", "1"}},
      {"text cut short",
       [](const fs::path& base) {
         fs::resize_file(base.string() + ".jdt", fs::file_size(base.string() + ".jdt") - 10);
       },
       ".jdt",
       0,
       {"FIDO.DEV", "2", "1", "0", "0", "0"}},  // purge reads no text
      {"index with a partial record",
       [](const fs::path& base) {
         std::string jdx = ReadFile(base.string() + ".jdx");
         WriteFile(base.string() + ".jdx", jdx + "abc");
       },
       ".jdx",
       65,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConfig(dir.path(), Config("Purge.Days 30", ""));
    WriteJamBase(dir / "fido.dev",
                 {Msg(1, DaysAgo(90), DaysAgo(90)), Msg(2, DaysAgo(90), DaysAgo(90)),
                  Msg(3, DaysAgo(1), DaysAgo(1))});
    c.damage(dir / "fido.dev");
    std::map<std::string, std::string> files;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
      files[ext] = ReadFile(dir / ("fido.dev" + std::string(ext)));
    RunResult r = RunKernel(dir.path(), {"-q", "pack"});
    EXPECT_EQ(r.exit_code, 65) << r.console;
    std::vector<std::string> failed = ArgsOf(r, "upkeep.base.failed", "FIDO.DEV", 1);
    ASSERT_EQ(failed.size(), 5u) << r.console;
    EXPECT_EQ(failed[2], (dir / ("fido.dev" + c.file)).string());
    EXPECT_NE(failed[3], "-1");
    for (const auto& [ext, bytes] : files)
      EXPECT_EQ(ReadFile(dir / ("fido.dev" + ext)), bytes) << ext;

    r = RunKernel(dir.path(), {"-q", "purge"});
    EXPECT_EQ(r.exit_code, c.purge_exit) << r.console;
    if (!c.purge_done.empty()) {
      // The damaged message is left, the others purged as the rules say.
      EXPECT_EQ(ArgsOf(r, "purge.area.done", "FIDO.DEV"), c.purge_done);
      if (c.purge_exit != 0) {
        EXPECT_EQ(ArgsOf(r, "purge.message.damaged", "FIDO.DEV").at(1), "2");
      }
    } else {
      for (const auto& [ext, bytes] : files)
        EXPECT_EQ(ReadFile(dir / ("fido.dev" + ext)), bytes) << ext;
    }
  }
}

// A damaged Squish base is not packed: every file stays as it was, the log names the file and
// the offset.
TEST(Upkeep, DamagedSquishBaseIsNotPacked) {
  auto index_at = [](const fs::path& base, size_t i) {
    std::string sqi = ReadFile(base.string() + ".sqi");
    return static_cast<uint32_t>(static_cast<uint8_t>(sqi[i * 12])) |
           static_cast<uint32_t>(static_cast<uint8_t>(sqi[i * 12 + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(sqi[i * 12 + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(sqi[i * 12 + 3])) << 24;
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string file;  // which file the log names
  };
  const Case cases[] = {
      {"frame without signature",
       [&](const fs::path& base) {
         std::string sqd = ReadFile(base.string() + ".sqd");
         sqd[index_at(base, 1)] = 'X';
         WriteFile(base.string() + ".sqd", sqd);
       },
       ".sqd"},
      {"index past the end",
       [](const fs::path& base) {
         std::string sqi = ReadFile(base.string() + ".sqi");
         Set32(&sqi, 12, 0x7FFFFFF0);
         WriteFile(base.string() + ".sqi", sqi);
       },
       ".sqi"},
      {"header counts more than the index",
       [](const fs::path& base) {
         std::string sqd = ReadFile(base.string() + ".sqd");
         Set32(&sqd, 4, 40);
         Set32(&sqd, 8, 40);
         WriteFile(base.string() + ".sqd", sqd);
       },
       ".sqd"},
      {"message longer than its frame",
       [&](const fs::path& base) {
         std::string sqd = ReadFile(base.string() + ".sqd");
         Set32(&sqd, index_at(base, 2) + 16, 0x10000);
         WriteFile(base.string() + ".sqd", sqd);
       },
       ".sqd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConfig(dir.path(), Config("", "", "Squish"));
    WriteSquishBase(dir / "fido.dev", EightMessages());
    {
      kernel::BaseStatus st;
      auto b = kernel::OpenMessageBase(kernel::BaseType::kSquish, (dir / "fido.dev").string(), &st);
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(b->Delete(4).ok);  // a free frame: room to give back
    }
    c.damage(dir / "fido.dev");
    std::map<std::string, std::string> files;
    for (const char* ext : {".sqd", ".sqi"})
      files[ext] = ReadFile(dir / ("fido.dev" + std::string(ext)));
    RunResult r = RunKernel(dir.path(), {"-q", "pack"});
    EXPECT_EQ(r.exit_code, 65) << r.console;
    std::vector<std::string> failed = ArgsOf(r, "upkeep.base.failed", "FIDO.DEV", 1);
    ASSERT_EQ(failed.size(), 5u) << r.console;
    EXPECT_EQ(failed[2], (dir / ("fido.dev" + c.file)).string());
    EXPECT_NE(failed[3], "-1");
    for (const auto& [ext, bytes] : files)
      EXPECT_EQ(ReadFile(dir / ("fido.dev" + ext)), bytes) << ext;
    for (const std::string& f : FilesIn(dir.path()))
      EXPECT_EQ(f.find(".tvpack"), std::string::npos) << f;
  }
}

// A JAM reader's lastread past the last message is told (and left as it is).
TEST(Upkeep, JamLastreadBeyondTheLastMessage) {
  TempDir dir;
  WriteConfig(dir.path(), Config("", ""));
  WriteJamBase(dir / "fido.dev", {Msg(1, DaysAgo(1), DaysAgo(1)), Msg(2, DaysAgo(1), DaysAgo(1))});
  WriteFile(dir / "fido.dev.jlr", Lastread({1, 40}));
  RunResult r = RunKernel(dir.path(), {"-q", "pack"});
  EXPECT_EQ(r.exit_code, 65) << r.console;
  EXPECT_EQ(ArgsOf(r, "pack.lastread.beyond", "FIDO.DEV"),
            (std::vector<std::string>{"FIDO.DEV", "1", "40", "2"}));
  EXPECT_EQ(ReadFile(dir / "fido.dev.jlr"), Lastread({1, 40}));
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{1, 2}));
}

// A key that is not a number leaves the area alone.
TEST(Upkeep, BadKeyValue) {
  TempDir dir;
  WriteConfig(dir.path(), Config("", "  Purge.Days ninety"));
  WriteJamBase(dir / "fido.dev", {Msg(1, DaysAgo(100), DaysAgo(100))});
  RunResult r = RunKernel(dir.path(), {"-q", "purge"});
  EXPECT_EQ(r.exit_code, 78) << r.console;
  EXPECT_EQ(ArgsOf(r, "upkeep.key.bad", "FIDO.DEV"),
            (std::vector<std::string>{"FIDO.DEV", "Purge.Days", "ninety"}));
  EXPECT_EQ(Live(Image(dir / "fido.dev")), (std::set<uint32_t>{1}));
}

}  // namespace
}  // namespace tv::test
