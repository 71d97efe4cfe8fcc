// Tossing packets through the real kernel into JAM and *.MSG bases, read back through the bases.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kernel/msgbase/message_base.h"
#include "tests/scan_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

using kernel::BaseStatus;
using kernel::BaseType;
using kernel::StoredMessage;

// A file of ../shared/data; tests that call this begin with TV_REQUIRE_SHARED_DATA().
std::string Data(const char* name) {
  return SharedDataDir() + "/" + name;
}

constexpr char kAreas[] = R"(
Folian.Repack.Directory repack.folian
Hatcher.Repack.Directory repack.hatcher
Address 2:5020/230
Address 99:99/99
Address 2:4500/1
Link 2:5020/49
End
Link 2:5020/230
End
Link 1:322/761
End
Link 2:4500/1
End
Area NETMAIL
  Type Msg
  Path netmail
  Netmail Yes
End
Area ROBOTS.49
  Type Jam
  Path jam/robots49
  Links 2:5020/49 2:5020/1
End
Area BAD
  Type Jam
  Path jam/bad
End
)";

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteConfig(dir_.path(), kAreas); }
  fs::path Copy(const char* data_name, const char* as) {
    fs::path to = dir_ / "inbound" / as;
    WriteFile(to, ReadFile(Data(data_name)));
    return to;
  }
  TempDir dir_;
};

TEST_F(ImportTest, EchomailFromOtherSoftwareLandsInItsArea) {
  TV_REQUIRE_SHARED_DATA();
  fs::path pkt = Copy("ifmail/pkt.pkt", "a.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(fs::exists(pkt));
  std::vector<StoredMessage> msgs = ReadBase(BaseType::kJam, dir_ / "jam/robots49");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].from_name, "Igor Grischenko");
  EXPECT_EQ(msgs[0].from, (FtnAddress{2, 5020, 49, 0}));
  ASSERT_FALSE(msgs[0].lines.empty());
  EXPECT_NE(msgs[0].lines.front().rfind("AREA:", 0), 0u);  // the AREA line is not stored
}

TEST_F(ImportTest, NetmailGoesToTheNetmailArea) {
  TV_REQUIRE_SHARED_DATA();
  Copy("python-ftn/sample.pkt", "b.pkt");
  Copy("ifmail/testpkt.pkt", "c.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<StoredMessage> msgs = ReadBase(BaseType::kMsg, dir_ / "netmail");
  ASSERT_EQ(msgs.size(), 2u);
  bool found = false;
  for (const StoredMessage& m : msgs) {
    if (m.from == FtnAddress{1, 322, 761, 0}) {
      found = true;
      EXPECT_EQ(m.to, (FtnAddress{99, 99, 99, 0}));
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(ImportTest, UnknownAreasGoToBadAreaWithTheirAreaLine) {
  TV_REQUIRE_SHARED_DATA();
  WriteConfig(dir_.path(), std::string(kAreas) + "BadArea BAD\n");
  Copy("fidogate/ftn2rfc-test009.pkt", "d.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<StoredMessage> msgs = ReadBase(BaseType::kJam, dir_ / "jam/bad");
  ASSERT_EQ(msgs.size(), 7u);
  EXPECT_EQ(msgs[0].lines.front(), "AREA:TG.TJOURNAL");
  // CP866 letters that look like soft returns arrive intact.
  size_t letters = 0;
  for (const StoredMessage& m : msgs) {
    for (const std::string& l : m.lines) {
      for (char c : l) letters += static_cast<uint8_t>(c) == 0x8D ? 1 : 0;
    }
  }
  EXPECT_GT(letters, 0u);
}

TEST_F(ImportTest, UnknownAreaWithoutBadAreaKeepsThePacket) {
  TV_REQUIRE_SHARED_DATA();
  fs::path pkt = Copy("fidogate/ftn2rfc-test009.pkt", "e.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  EXPECT_TRUE(fs::exists(pkt));
  EXPECT_TRUE(r.Has("import.area.unknown"));
  EXPECT_TRUE(r.Has("import.packet.kept"));
}

TEST_F(ImportTest, SecondImportOfTheSameMessagesDropsDuplicates) {
  TV_REQUIRE_SHARED_DATA();
  Copy("ifmail/pkt.pkt", "a.pkt");
  ASSERT_EQ(RunKernel(dir_.path(), {"import"}).exit_code, 0);
  Copy("ifmail/pkt.pkt", "again.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  EXPECT_TRUE(r.Has("import.dupe"));
  EXPECT_EQ(ReadBase(BaseType::kJam, dir_ / "jam/robots49").size(), 1u);
}

TEST_F(ImportTest, WrongPasswordOrUnknownSenderIsSetAside) {
  TV_REQUIRE_SHARED_DATA();
  struct Case {
    const char* config;
    const char* id;
  } cases[] = {
      {"Link 2:5020/49\n  Password secret\nEnd\nArea ROBOTS.49\n Type Jam\n Path jam/r\nEnd\n",
       "import.password.bad"},
      {"Area ROBOTS.49\n Type Jam\n Path jam/r\nEnd\n", "import.link.unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    // The packet is addressed to 2:5020/230.
    WriteConfig(dir.path(), std::string("Folian.Repack.Directory repack.folian\n"
                                        "Hatcher.Repack.Directory repack.hatcher\n"
                                        "Address 2:5020/230\n") +
                                c.config);
    fs::path pkt = dir / "inbound" / "p.pkt";
    WriteFile(pkt, ReadFile(Data("ifmail/pkt.pkt")));
    RunResult r = RunKernel(dir.path(), {"import"});
    EXPECT_TRUE(r.Has(c.id)) << r.console;
    EXPECT_EQ(r.exit_code, 65);  // a packet set aside is no success
    EXPECT_FALSE(fs::exists(pkt));
    EXPECT_TRUE(fs::exists(dir / "inbound" / "p.bad"));
    EXPECT_TRUE(ReadBase(BaseType::kJam, dir / "jam/r").empty());
  }
}

TEST_F(ImportTest, TruncatedPacketKeepsTheMessagesBeforeTheDamage) {
  TV_REQUIRE_SHARED_DATA();
  std::string bytes = ReadFile(Data("fidogate/ftn2rfc-test009.pkt"));
  WriteConfig(dir_.path(), std::string(kAreas) + "BadArea BAD\n");
  WriteFile(dir_ / "inbound" / "t.pkt", bytes.substr(0, bytes.size() - 300));
  // An old one: a packet cut short a moment ago may still be being written.
  fs::last_write_time(dir_ / "inbound" / "t.pkt",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  RunResult r = RunKernel(dir_.path(), {"import"});
  const RawLogLine* bad = r.Find("import.packet.bad");
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(fs::exists(dir_ / "inbound" / "t.bad"));
  size_t kept = ReadBase(BaseType::kJam, dir_ / "jam/bad").size();
  EXPECT_GE(kept, 5u);
  EXPECT_LT(kept, 7u);
}

void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// A type 2+ packet from 2:5020/1 with `count` echomail messages of about 2 KB for ROBOTS.49,
// subjects "Message N" from `first` on.
std::string BigPacket(int first, int count) {
  std::string p;
  for (uint16_t v : {1, 9999, 2026, 11, 13, 20, 0, 0, 0, 2, 5020, 5020}) PutU16(&p, v);
  p += std::string("\xFE\x01", 2);
  p += std::string(8, '\0');  // no password
  for (uint16_t v : {2, 2, 0, 0x0100, 0}) PutU16(&p, v);
  p += std::string("\0\x01", 2);
  for (uint16_t v : {2, 2, 0, 0}) PutU16(&p, v);
  p += std::string(4, '\0');
  std::string line(70, '\xAE');  // CP866 letters
  for (int i = first; i < first + count; ++i) {
    for (uint16_t v : {2, 1, 9999, 5020, 5020, 0, 0}) PutU16(&p, v);
    p += std::string("13 Dec 26  20:00:00\0", 20);
    p += std::string("All\0Robot\0", 10) + "Message " + std::to_string(i) + '\0';
    p += "AREA:ROBOTS.49\r\x01MSGID: 2:5020/1 " + std::to_string(100000 + i) + "\r";
    for (int k = 0; k < 28; ++k) p += line + "\r";
    p += " * Origin: robots (2:5020/1)\rSEEN-BY: 5020/1 9999\r\x01PATH: 5020/1\r";
    p.push_back('\0');
  }
  p += std::string(2, '\0');
  return p;
}

// Subjects of the live messages of a JAM base read by the independent reader, in number order.
std::vector<std::string> Subjects(const fs::path& base) {
  JamImage image;
  std::string error;
  EXPECT_TRUE(ReadJamBase(base, &image, &error)) << error;
  std::vector<std::string> out;
  for (const auto& [n, m] : image.live) {
    out.push_back(m.Sub(6));
    EXPECT_EQ(m.text.size(), 28u * 71 + sizeof(" * Origin: robots (2:5020/1)\r") - 1) << n;
  }
  return out;
}

std::vector<std::string> SubjectsFrom(int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) out.push_back("Message " + std::to_string(i));
  return out;
}

// One packed message of a hand-made packet.
struct PackedMessage {
  std::string to = "All", from = "Sysop", subject = "Hello";
  std::string date = "13 Dec 26  20:00:00";
  uint16_t orig_net = 5020, orig_node = 1, dest_net = 5020, dest_node = 9999;
  std::string body;  // CR line ends
};

// A type 2+ packet from 2:5020/1 to 2:5020/9999 without password.
std::string PacketOf(const std::vector<PackedMessage>& messages) {
  std::string p = BigPacket(0, 0);
  p.resize(p.size() - 2);  // the terminator
  for (const PackedMessage& m : messages) {
    for (uint16_t v :
         {uint16_t{2}, m.orig_node, m.dest_node, m.orig_net, m.dest_net, uint16_t{0}, uint16_t{0}})
      PutU16(&p, v);
    std::string date = m.date;
    date.resize(20, '\0');
    p += date + m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.body + '\0';
  }
  p += std::string(2, '\0');
  return p;
}

std::string Netmail(const std::string& to_address, const std::string& text) {
  return "\x01INTL " + to_address +
         " 2:5020/1\r\x01"
         "FMPT 7\r" +
         text + "\r";
}
std::string Echomail(const std::string& area, const std::string& text, const std::string& tail) {
  return "AREA:" + area + "\r\x01PID: bot 1.0\r" + text + "\r * Origin: here (2:5020/1)\r" + tail;
}

// Messages without MSGID: two AreaFix requests from one sysop in the same second are two
// messages; the same message through another route is one.
TEST_F(ImportTest, MessagesWithoutMsgidAreKnownByEverythingTheySay) {
  PackedMessage areafix;
  areafix.to = "AreaFix";
  areafix.subject = "password";
  // To a node that is none of our links and has no route: it stays in the netmail area.
  areafix.dest_node = 48;
  areafix.body = Netmail("2:5020/48", "+SU.LINUX");
  PackedMessage echo;
  echo.body = Echomail("ROBOTS.49", "Hi all", "SEEN-BY: 5020/1 49\r\x01PATH: 5020/1\r");
  struct Case {
    const char* name;
    PackedMessage second;
    BaseType type;
    const char* base;
    size_t stored;
  };
  PackedMessage to_other_node = areafix, other_text = areafix, other_name = areafix,
                via_route = areafix, echo_other_text = echo, echo_other_route = echo;
  to_other_node.dest_node = 230;
  to_other_node.body = Netmail("2:5020/230", "+SU.LINUX");
  other_text.body = Netmail("2:5020/48", "-SU.LINUX");
  other_name.to = "FileFix";
  via_route.body += "\x01Via 2:5020/2 @20261213.200001\r";
  echo_other_text.body = Echomail("ROBOTS.49", "Bye all", "SEEN-BY: 5020/1 49\r");
  echo_other_route.body = Echomail("ROBOTS.49", "Hi all", "SEEN-BY: 5020/2 49\r\x01PATH: 5020/2\r");
  const Case cases[] = {
      {"netmail to another node", to_other_node, BaseType::kMsg, "netmail", 2},
      {"netmail with another text", other_text, BaseType::kMsg, "netmail", 2},
      {"netmail to another name", other_name, BaseType::kMsg, "netmail", 2},
      {"netmail through another route", via_route, BaseType::kMsg, "netmail", 1},
      {"echomail with another text", echo_other_text, BaseType::kJam, "jam/robots49", 2},
      {"echomail through another route", echo_other_route, BaseType::kJam, "jam/robots49", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConfig(dir.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\n");
    PackedMessage first = c.type == BaseType::kMsg ? areafix : echo;
    WriteFile(dir / "inbound" / "n.pkt", PacketOf({first, c.second}));
    RunResult r = RunKernel(dir.path(), {"import"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_TRUE(fs::is_empty(dir / "inbound"));
    EXPECT_EQ(ReadBase(c.type, dir / c.base).size(), c.stored);
    EXPECT_EQ(r.Count("import.dupe"), c.stored == 1 ? 1 : 0);
  }
}

// The import marks of every base set back to 0 and the duplicate list gone: what a run killed
// after writing the bases and before recording the hashes leaves.
void ForgetTheLastImport(const fs::path& dir) {
  std::string marks = ReadFile(dir / "state/import.marks");
  std::string reset;
  for (size_t at = 0; at < marks.size();) {
    size_t end = marks.find('\n', at);
    std::string line = marks.substr(at, end - at);
    reset += "0" + line.substr(line.find('\t')) + "\n";
    at = end + 1;
  }
  WriteFile(dir / "state/import.marks", reset);
  fs::remove(dir / "state/dupes.dat");
}

// Messages without MSGID that a cut run left in the bases are read back, and must hash as they
// did when they came in from the packet, whatever form each base keeps them in.
TEST_F(ImportTest, MessagesReadBackAfterACutRunAreKnownWithoutMsgid) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\nBadArea BAD\n");
  PackedMessage netmail;
  netmail.to = "AreaFix";
  netmail.dest_node = 49;
  netmail.date = "Thu 13 Dec 26 20:00";  // no FidoNet date: kept as written
  netmail.body = Netmail("2:5020/49", "+SU.LINUX") + "\x01TOPT 2\r\x01Via 2:5020/1\r";
  PackedMessage echo;
  echo.date = " 3 Dec 26 20:00";  // read back from JAM as "03 Dec 26  20:00:00"
  echo.body =
      "AREA:robots.49\r\x01PID:bot\r\x01"
      "FLAGS DIR\r\x01TZUTC: 0300\r\x01"
      "CHRS: CP866 2\r"
      "Hi all  \r\r\x01NOTE: in the text\rSEEN-BY:  5020/1\r\x01PATH:  5020/1\r";
  PackedMessage unknown = echo;
  unknown.date = "13 Dec 26  20:00:00 x";  // 20 bytes, no NUL
  unknown.body = "AREA:NO.SUCH\r\x01PID: bot\r\x01TZUTC: 0300\rtext\r";
  PackedMessage empty_tag = echo, netmail_tag = echo;
  empty_tag.body = "AREA:\rtext\r";
  netmail_tag.body =
      "AREA:NETMAIL\r\x01"
      "CHRS: CP866 2\rtext\r";
  std::string packet = PacketOf({netmail, echo, unknown, empty_tag, netmail_tag});
  WriteFile(dir_ / "inbound" / "a.pkt", packet);
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_EQ(ReadBase(BaseType::kMsg, dir_ / "netmail").size(), 1u);
  ASSERT_EQ(ReadBase(BaseType::kJam, dir_ / "jam/robots49").size(), 1u);
  ASSERT_EQ(ReadBase(BaseType::kJam, dir_ / "jam/bad").size(), 3u);

  ForgetTheLastImport(dir_.path());
  WriteFile(dir_ / "inbound" / "a.pkt", packet);
  r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.Count("import.recovered"), 3);
  EXPECT_EQ(r.Count("import.dupe"), 5);
  EXPECT_EQ(ReadBase(BaseType::kMsg, dir_ / "netmail").size(), 1u);
  EXPECT_EQ(ReadBase(BaseType::kJam, dir_ / "jam/robots49").size(), 1u);
  EXPECT_EQ(ReadBase(BaseType::kJam, dir_ / "jam/bad").size(), 3u);
}

// Echomail that names no area, or the netmail area, is no netmail: it goes to BadArea.
TEST_F(ImportTest, EchomailWithoutAnEchoAreaGoesToBadArea) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\nBadArea BAD\n");
  PackedMessage empty_tag, spaces_tag, netmail_tag;
  empty_tag.body = "AREA:\r\x01MSGID: 2:5020/1 1\rtext\r";
  spaces_tag.body = "AREA:   \r\x01MSGID: 2:5020/1 2\rtext\r";
  netmail_tag.body = "AREA:netmail\r\x01MSGID: 2:5020/1 3\rtext\r";
  WriteFile(dir_ / "inbound" / "a.pkt", PacketOf({empty_tag, spaces_tag, netmail_tag}));
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(ReadBase(BaseType::kMsg, dir_ / "netmail").empty());
  std::vector<StoredMessage> bad = ReadBase(BaseType::kJam, dir_ / "jam/bad");
  ASSERT_EQ(bad.size(), 3u);
  for (const StoredMessage& m : bad) EXPECT_FALSE(m.netmail);
  const RawLogLine* done = r.Find("import.packet.done");
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->args.size(), 4u);
  EXPECT_EQ(fs::path(done->args[0]).filename(), "a.pkt");
  EXPECT_EQ(std::vector<std::string>(done->args.begin() + 1, done->args.end()),
            (std::vector<std::string>{"3", "0", "3"}));  // tossed, duplicates, to BadArea
}

// A message too large to take is passed over with its packet and offset; the messages after it
// are tossed, and the packet is set aside for the one that was passed over.
TEST_F(ImportTest, OneOversizedMessageDoesNotHoldBackTheOthers) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\n");
  PackedMessage before, huge, after;
  before.body = "AREA:ROBOTS.49\r\x01MSGID: 2:5020/1 1\rbefore\r";
  huge.body = "AREA:ROBOTS.49\r\x01MSGID: 2:5020/1 2\r" + std::string(5u << 20, 'x') + "\r";
  after.body = "AREA:ROBOTS.49\r\x01MSGID: 2:5020/1 3\rafter\r";
  std::string packet = PacketOf({before, huge, after});
  size_t huge_at = PacketOf({before}).size() - 2;
  WriteFile(dir_ / "inbound" / "a.pkt", packet);
  RunResult r = RunKernel(dir_.path(), {"import"});
  EXPECT_EQ(r.exit_code, 65);
  const RawLogLine* skipped = r.Find("import.message.skipped");
  ASSERT_NE(skipped, nullptr);
  ASSERT_GE(skipped->args.size(), 2u);
  EXPECT_EQ(fs::path(skipped->args[0]).filename(), "a.pkt");
  EXPECT_EQ(skipped->args[1], std::to_string(huge_at));
  EXPECT_FALSE(r.Has("import.packet.bad"));
  std::vector<StoredMessage> msgs = ReadBase(BaseType::kJam, dir_ / "jam/robots49");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].lines.back(), "before");
  EXPECT_EQ(msgs[1].lines.back(), "after");
  // Kept whole, aside: nothing of the passed-over message is lost.
  EXPECT_FALSE(fs::exists(dir_ / "inbound/a.pkt"));
  EXPECT_EQ(ReadFile(dir_ / "inbound/a.bad"), packet);
  EXPECT_TRUE(r.Has("import.packet.aside"));
}

TEST_F(ImportTest, PacketsLargerThanOneWriteLandWholeAndInOrder) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\n");
  for (int p = 0; p < 3; ++p)
    WriteFile(dir_ / "inbound" / ("p" + std::to_string(p) + ".pkt"), BigPacket(p * 700, 700));
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Subjects(dir_ / "jam/robots49"), SubjectsFrom(0, 2100));
  EXPECT_TRUE(fs::is_empty(dir_ / "inbound"));
  EXPECT_EQ(fs::file_size(dir_ / "state/dupes.dat"), 2100u * 8);
}

TEST_F(ImportTest, ABaseThatCannotGrowKeepsItsPacketsAndLosesNothing) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\n");
  for (int p = 0; p < 3; ++p)
    WriteFile(dir_ / "inbound" / ("p" + std::to_string(p) + ".pkt"), BigPacket(p * 700, 700));
  // Files may not grow past 2 MB: the second packet no longer fits into the base, nor the copies
  // for the link of the commit round that holds the three packets (about 5,000 messages a round).
  // Every packet of that round stays; what the base took of them is read back by the next run.
  std::string bin = std::string(TV_BUILD_DIR) + "/bin/trelvane";
  std::string command = "cd '" + dir_.path().string() + "' && bash -c \"trap '' XFSZ; " +
                        "ulimit -f 2048; exec '" + bin + "' -q -c trelvane.cfg import\"";
  EXPECT_EQ(RunShell(command), 74);
  EXPECT_TRUE(fs::exists(dir_ / "inbound/p0.pkt"));
  EXPECT_TRUE(fs::exists(dir_ / "inbound/p1.pkt"));
  EXPECT_TRUE(fs::exists(dir_ / "inbound/p2.pkt"));
  EXPECT_EQ(Subjects(dir_ / "jam/robots49"), SubjectsFrom(0, 700));

  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Subjects(dir_ / "jam/robots49"), SubjectsFrom(0, 2100));
  EXPECT_TRUE(fs::is_empty(dir_ / "inbound"));
}

TEST_F(ImportTest, KilledAtRandomPointsNothingIsLostTornOrDoubled) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\n");
  constexpr int kPackets = 8, kEach = 300;
  for (int p = 0; p < kPackets; ++p)
    WriteFile(dir_ / "inbound" / ("p" + std::to_string(p) + ".pkt"), BigPacket(p * kEach, kEach));
  std::mt19937 rng(20261213);
  int kills = 0;
  for (int round = 0; round < 12 && !fs::is_empty(dir_ / "inbound"); ++round) {
    std::uniform_int_distribution<int> us(1000, 40000);
    if (RunAndKill(dir_.path(), {"import"}, std::chrono::microseconds(us(rng)))) ++kills;
    SCOPED_TRACE("after round " + std::to_string(round));
    if (!fs::exists(dir_ / "jam/robots49.jhr")) continue;
    // The base reads strictly, and every packet that is gone is in it whole.
    std::vector<std::string> in_base = Subjects(dir_ / "jam/robots49");
    std::set<std::string> have(in_base.begin(), in_base.end());
    for (int p = 0; p < kPackets; ++p) {
      if (fs::exists(dir_ / "inbound" / ("p" + std::to_string(p) + ".pkt"))) continue;
      for (const std::string& subject : SubjectsFrom(p * kEach, kEach))
        ASSERT_EQ(have.count(subject), 1u) << subject;
    }
  }
  EXPECT_GT(kills, 0);  // some run was cut short
  RunResult r = RunKernel(dir_.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(fs::is_empty(dir_ / "inbound"));
  std::vector<std::string> in_base = Subjects(dir_ / "jam/robots49");
  std::set<std::string> have(in_base.begin(), in_base.end());
  std::vector<std::string> all = SubjectsFrom(0, kPackets * kEach);
  EXPECT_EQ(have, std::set<std::string>(all.begin(), all.end()));
  // Messages a killed run left in the base before the duplicate list learned them are read back
  // by the next run: every message is in the base exactly once.
  EXPECT_EQ(in_base.size(), all.size());
}

// `trelvane import in/*.pkt`: every packet the shell names reaches the import whole, however long
// the folder's path and however many there are (the joined command line holds only 255 bytes).
TEST_F(ImportTest, EveryPacketNamedOnTheCommandLineIsTossed) {
  WriteConfig(dir_.path(), std::string(kAreas) + "Link 2:5020/1\nEnd\n");
  std::string deep = (dir_ / "in").string() + "/";
  ASSERT_LT(deep.size(), 150u);
  deep.resize(150, 'd');  // a folder whose path is 150 bytes long
  constexpr int kPackets = 300;
  std::vector<std::string> args{"-q", "-c", (dir_ / "trelvane.cfg").string(), "import"};
  std::set<std::string> named;
  for (int i = 0; i < kPackets; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.pkt", i);
    fs::path p = fs::path(deep) / name;
    WriteFile(p, BigPacket(i, 1));
    args.push_back(p.string());
    named.insert(p.string());
  }
  RunResult r = RunProgram(dir_.path(), args, {}, std::chrono::seconds(120));
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::set<std::string> done;
  for (const RawLogLine& l : r.log)
    if (l.id == "import.packet.done" && !l.args.empty()) done.insert(l.args[0]);
  EXPECT_EQ(done, named);
  EXPECT_TRUE(fs::is_empty(deep));
  EXPECT_EQ(Subjects(dir_ / "jam/robots49").size(), static_cast<size_t>(kPackets));
}

// The folders the file plug-ins need to start.
constexpr char kRepackFolders[] =
    "Folian.Repack.Directory repack.folian\nHatcher.Repack.Directory repack.hatcher\n";

// A FIFO, a socket, a folder or a link to a FIFO named *.pkt is no packet: the import logs it and
// goes on, never waits on it and never renames it; the packets beside it are tossed. Found in the
// inbound it is only logged; named on the command line it makes the exit code 66.
TEST(ImportSkips, NonRegularFilesNamedPktAreLeftAlone) {
  struct Case {
    const char* name;
    const char* kind;  // as logged
    fs::file_type type;
    void (*make)(const fs::path& at);
  };
  const Case cases[] = {
      {"fifo", "fifo", fs::file_type::fifo,
       [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"socket", "socket", fs::file_type::socket,
       [](const fs::path& at) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(at.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, at.c_str());
         EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
       }},
      {"folder", "folder", fs::file_type::directory,
       [](const fs::path& at) { fs::create_directories(at / "inside"); }},
      {"link to a fifo", "fifo", fs::file_type::symlink,
       [](const fs::path& at) {
         fs::path target = at.parent_path().parent_path() / "real.fifo";
         ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
         fs::create_symlink(target, at);
       }},
  };
  for (const Case& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", in the inbound"));
      TempDir dir;
      WriteConfig(dir.path(), std::string(kRepackFolders) + "Inbound " +
                                  (dir / "inbound").string() +
                                  "\nLink 2:5020/1\nEnd\nArea ROBOTS.49\n Type Jam\n"
                                  " Path jam/r\n Links 2:5020/1\nEnd\n");
      fs::path odd = dir / "inbound" / "a.pkt";
      fs::path good = dir / "inbound" / "b.pkt";
      WriteFile(good, BigPacket(0, 1));
      c.make(odd);
      std::vector<std::string> args{"-q", "-c", (dir / "trelvane.cfg").string(), "import"};
      if (named) args.insert(args.end(), {odd.string(), good.string()});
      RunResult r = RunProgram(dir.path(), args, {}, std::chrono::seconds(20));
      EXPECT_EQ(r.exit_code, named ? 66 : 0) << r.console;  // 142: it hung
      const RawLogLine* skipped = r.Find("import.not.file");
      ASSERT_NE(skipped, nullptr) << r.console;
      EXPECT_EQ(skipped->args, (std::vector<std::string>{odd.string(), c.kind}));
      EXPECT_EQ(fs::symlink_status(odd).type(), c.type);
      EXPECT_EQ(FilesIn(dir / "inbound"), std::vector<std::string>{"a.pkt"});
      EXPECT_EQ(Subjects(dir / "jam/r").size(), 1u);
    }
  }
}

// A packet set aside goes to the first free name; whatever bears NAME.bad already (an earlier bad
// packet, a dangling link, a folder) stays exactly as it was.
TEST(ImportSetAside, NeverReplacesWhatBearsTheName) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& inbound);
    const char* want;  // where the packet goes
  };
  const Case cases[] = {
      {"an earlier bad packet",
       [](const fs::path& in) { WriteFile(in / "x.bad", "earlier evidence"); }, "x.1.bad"},
      {"a dangling link",
       [](const fs::path& in) { fs::create_symlink(in / "nowhere", in / "x.bad"); }, "x.1.bad"},
      {"a folder", [](const fs::path& in) { fs::create_directories(in / "x.bad" / "inside"); },
       "x.1.bad"},
      {"two earlier ones",
       [](const fs::path& in) {
         WriteFile(in / "x.bad", "earlier evidence");
         WriteFile(in / "x.1.bad", "more evidence");
       },
       "x.2.bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // No Link for 2:5020/1: its packet is set aside.
    WriteConfig(dir.path(), std::string(kRepackFolders) + "Inbound " + (dir / "inbound").string() +
                                "\nArea ROBOTS.49\n Type Jam\n Path jam/r\nEnd\n");
    fs::path in = dir / "inbound";
    fs::create_directories(in);
    c.make(in);
    std::map<std::string, std::string> before;
    for (const std::string& name : FilesIn(in)) {
      fs::path p = in / name;
      before[name] = fs::is_symlink(p)     ? "link to " + fs::read_symlink(p).string()
                     : fs::is_directory(p) ? "folder"
                                           : ReadFile(p);
    }
    std::string bytes = BigPacket(0, 1);
    WriteFile(in / "x.pkt", bytes);
    RunResult r = RunKernel(dir.path(), {"import"});
    EXPECT_EQ(r.exit_code, 65) << r.console;
    const RawLogLine* aside = r.Find("import.packet.aside");
    ASSERT_NE(aside, nullptr) << r.console;
    EXPECT_EQ(aside->args,
              (std::vector<std::string>{(in / "x.pkt").string(), (in / c.want).string()}));
    EXPECT_EQ(ReadFile(in / c.want), bytes);
    EXPECT_FALSE(fs::exists(in / "x.pkt"));
    for (const auto& [name, was] : before) {
      fs::path p = in / name;
      std::string now = fs::is_symlink(p)     ? "link to " + fs::read_symlink(p).string()
                        : fs::is_directory(p) ? "folder"
                                              : ReadFile(p);
      EXPECT_EQ(now, was) << name;
    }
  }
}

}  // namespace
}  // namespace tv::test
