// Tossing packets through the real kernel into JAM and *.MSG bases, read back through the bases.
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kernel/msgbase/message_base.h"
#include "tests/scan_support.h"
#include "tests/support/harness.h"
#include "tests/support/shared_data.h"

namespace tv::test {
namespace {

using kernel::BaseStatus;
using kernel::BaseType;
using kernel::StoredMessage;

std::string Data(const char* name) {
  return std::string(TV_SHARED_DATA) + "/" + name;
}

std::vector<StoredMessage> ReadBase(BaseType type, const fs::path& path) {
  std::vector<StoredMessage> out;
  BaseStatus st;
  auto base = kernel::OpenMessageBase(type, path.string(), &st);
  if (base == nullptr) return out;
  for (uint32_t n : base->Numbers()) {
    StoredMessage m;
    if (base->Read(n, &m).ok) out.push_back(m);
  }
  return out;
}

constexpr char kAreas[] = R"(
Folian.Repack.Directory repack.folian
Hatcher.Repack.Directory repack.hatcher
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
  TV_NEED_SHARED_DATA();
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
  TV_NEED_SHARED_DATA();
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
  TV_NEED_SHARED_DATA();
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
  TV_NEED_SHARED_DATA();
  fs::path pkt = Copy("fidogate/ftn2rfc-test009.pkt", "e.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  EXPECT_TRUE(fs::exists(pkt));
  EXPECT_TRUE(r.Has("import.area.unknown"));
  EXPECT_TRUE(r.Has("import.packet.kept"));
}

TEST_F(ImportTest, SecondImportOfTheSameMessagesDropsDuplicates) {
  TV_NEED_SHARED_DATA();
  Copy("ifmail/pkt.pkt", "a.pkt");
  ASSERT_EQ(RunKernel(dir_.path(), {"import"}).exit_code, 0);
  Copy("ifmail/pkt.pkt", "again.pkt");
  RunResult r = RunKernel(dir_.path(), {"import"});
  EXPECT_TRUE(r.Has("import.dupe"));
  EXPECT_EQ(ReadBase(BaseType::kJam, dir_ / "jam/robots49").size(), 1u);
}

TEST_F(ImportTest, WrongPasswordOrUnknownSenderIsSetAside) {
  TV_NEED_SHARED_DATA();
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
    WriteConfig(dir.path(), std::string("Folian.Repack.Directory repack.folian\n"
                                        "Hatcher.Repack.Directory repack.hatcher\n") +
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
  TV_NEED_SHARED_DATA();
  std::string bytes = ReadFile(Data("fidogate/ftn2rfc-test009.pkt"));
  WriteConfig(dir_.path(), std::string(kAreas) + "BadArea BAD\n");
  WriteFile(dir_ / "inbound" / "t.pkt", bytes.substr(0, bytes.size() - 300));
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
  // Files may not grow past 2 MB: the second packet no longer fits into the base.
  std::string bin = std::string(TV_BUILD_DIR) + "/bin/trelvane";
  std::string command = "cd '" + dir_.path().string() + "' && bash -c \"trap '' XFSZ; " +
                        "ulimit -f 2048; exec '" + bin + "' -q -c trelvane.cfg import\"";
  EXPECT_EQ(RunShell(command), 65);
  EXPECT_FALSE(fs::exists(dir_ / "inbound/p0.pkt"));
  EXPECT_TRUE(fs::exists(dir_ / "inbound/p1.pkt"));
  EXPECT_TRUE(fs::exists(dir_ / "inbound/p2.pkt"));
  EXPECT_EQ(Subjects(dir_ / "jam/robots49"), SubjectsFrom(0, 700));
  EXPECT_EQ(fs::file_size(dir_ / "state/dupes.dat"), 700u * 8);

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

}  // namespace
}  // namespace tv::test
