// Bad bundles through the real import: entries that must not be taken, damaged and cut archives,
// bombs, bytes of no archive, many entries, an ARJ bundle through the real arj, and unpack folders
// a run left. Every good packet is tossed, the bundle kept (set aside), nothing left in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "tests/archive_maker.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

void PutU16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// A type 2+ packet from 2:5020/1 to 2:5020/230 with one ROBOTS echomail message per subject.
std::string EchoPacket(const std::vector<std::string>& subjects) {
  std::string p;
  for (unsigned v : {1u, 230u, 2026u, 11u, 14u, 3u, 0u, 0u, 0u, 2u, 5020u, 5020u}) PutU16(&p, v);
  p += std::string("\xFE\x01", 2) + std::string(8, '\0');
  for (unsigned v : {2u, 2u, 0u, 0x0100u}) PutU16(&p, v);
  p += std::string("\xFE\x00", 2);
  for (unsigned v : {1u, 2u, 2u, 0u, 0u}) PutU16(&p, v);
  p += std::string(4, '\0');
  for (const std::string& s : subjects) {
    for (unsigned v : {2u, 1u, 230u, 5020u, 5020u, 0u, 0u}) PutU16(&p, v);
    p += std::string("14 Dec 26  03:00:00\0", 20);
    p += std::string("All\0Robot\0", 10) + s + '\0';
    p += "AREA:ROBOTS\r\x01MSGID: 2:5020/1 " + s + "\rHello from " + s + "\r";
    p += " * Origin: r (2:5020/1)\rSEEN-BY: 5020/1 230\r";
    p.push_back('\0');
  }
  p += std::string(2, '\0');
  return p;
}

std::set<std::string> Subjects(const fs::path& jam) {
  std::set<std::string> out;
  kernel::BaseStatus st;
  auto base = kernel::OpenMessageBase(kernel::BaseType::kJam, jam.string(), &st);
  if (base == nullptr) return out;
  for (uint32_t n : base->Numbers()) {
    kernel::StoredMessage m;
    if (base->Read(n, &m).ok) out.insert(m.subject);
  }
  return out;
}

std::string Config(const std::string& extra = "") {
  return "Address 2:5020/230\nOutbound out\nInclude " TV_SOURCE_DIR
         "/examples/conf/archivers.cfg\n"
         "Link 2:5020/1\nEnd\n"
         "Area ROBOTS\n  Type Jam\n  Path jam/robots\n  Links 2:5020/1\nEnd\n" +
         extra;
}

void Age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::vector<std::vector<std::string>> AllArgs(const RunResult& r, std::string_view id) {
  std::vector<std::vector<std::string>> out;
  for (const RawLogLine& l : r.log)
    if (l.id == id) out.push_back(l.args);
  return out;
}

// Each bundle holds two good packets around something that must not be taken, or is damaged.
TEST(BundleImport, GoodPacketsTossedTheBundleKept) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  auto good = [](const std::string& tag, int n) {
    return ArchiveEntry{tag + std::to_string(n) + ".pkt",
                        EchoPacket({tag + "-" + std::to_string(n)})};
  };
  auto around = [&](const std::string& tag, ArchiveEntry odd) {
    return MakeZip({good(tag, 1), odd, good(tag, 2)});
  };
  // A name with a NUL inside: written with a stand-in byte, then patched in both headers.
  std::string nul = around("nul", {"aQb.pkt", "x"});
  for (size_t at; (at = nul.find("aQb.pkt")) != std::string::npos;) nul[at + 1] = '\0';
  // A bad CRC in the middle entry of a stored archive, and an archive cut inside it.
  const std::string middle = EchoPacket({"crc-middle"}) + std::string(3000, 'm');
  std::string crc = MakeZip({good("crc", 1), {"m.pkt", middle}, good("crc", 2)}, /*store=*/true);
  crc[crc.find(middle) + 2000] ^= 0x01;
  std::string cut = MakeZip({good("cut", 1), {"m.pkt", middle}, good("cut", 2)}, true);
  cut.resize(cut.find(middle) + 1000);
  std::vector<ArchiveEntry> many = {good("many", 1), good("many", 2)};
  for (int i = 0; i < 100000; ++i) many.push_back({"n" + std::to_string(i) + ".txt", ""});

  struct Case {
    const char* file;
    std::string bytes;
    const char* id;                 // the log line of the case
    std::vector<std::string> args;  // after the bundle's path
    std::set<std::string> tossed;   // subjects
  };
  const std::set<std::string> none;
  const Case cases[] = {
      {"00000001.mo0",
       around("up", {"../x.pkt", "x"}),
       "import.bundle.refused",
       {"../x.pkt", "name"},
       {"up-1", "up-2"}},
      {"00000002.mo0",
       around("abs", {"/abs.pkt", "x"}),
       "import.bundle.refused",
       {"/abs.pkt", "name"},
       {"abs-1", "abs-2"}},
      {"00000003.mo0", nul, "import.bundle.refused", {"a\\x00b.pkt", "name"}, {"nul-1", "nul-2"}},
      {"00000004.mo0",
       around("ctl", {"x\x1b\x07.pkt", "x"}),
       "import.bundle.refused",
       {"x\\x1B\\x07.pkt", "name"},
       {"ctl-1", "ctl-2"}},
      {"00000005.mo0",
       around("lnk", {"l.pkt", "", AE_IFLNK, "/etc/passwd"}),
       "import.bundle.refused",
       {"l.pkt", "link"},
       {"lnk-1", "lnk-2"}},
      {"00000006.mo0",
       around("dir", {"d.pkt/", "", AE_IFDIR}),
       "import.bundle.refused",
       {"d.pkt/", "folder"},
       {"dir-1", "dir-2"}},
      {"00000007.mo0",
       around("nest", {"in/x.pkt", "x"}),
       "import.bundle.refused",
       {"in/x.pkt", "name"},
       {"nest-1", "nest-2"}},
      {"00000008.mo0",
       around("txt", {"readme.txt", "x"}),
       "import.bundle.refused",
       {"readme.txt", "name"},
       {"txt-1", "txt-2"}},
      {"00000009.mo0", crc, "import.bundle.damaged", {"m.pkt"}, {"crc-1", "crc-2"}},
      {"0000000a.mo0", cut, "import.bundle.damaged", {"m.pkt"}, {"cut-1"}},
      {"0000000b.mo0",
       MakeZip(many),
       "import.bundle.refused.more",
       {"99980"},
       {"many-1", "many-2"}},
      {"0000000c.mo0",
       std::string("PK\x03\x04", 4) + std::string(5000, '\xA5'),
       "import.bundle.damaged",
       {""},
       none},
  };
  const fs::path in = dir / "inbound";
  for (const Case& c : cases) {
    WriteFile(in / c.file, c.bytes);
    Age(in / c.file);  // not one a mailer is still writing
  }
  // Bytes of no archive at all.
  std::mt19937 rng(26);
  std::string noise(8192, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng() & 0xFF);
  noise[0] = 'N';
  WriteFile(in / "0000000d.mo0", noise);

  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_EQ(r.exit_code, 65) << r.console;
  const std::set<std::string> got = Subjects(dir / "jam" / "robots");
  std::set<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bundle = (in / c.file).string();
    bool found = false;
    for (const auto& args : AllArgs(r, c.id)) {
      if (args.empty() || args[0] != bundle) continue;
      found = true;
      EXPECT_EQ(std::vector<std::string>(
                    args.begin() + 1, args.begin() + 1 + std::min(args.size() - 1, c.args.size())),
                c.args);
      break;
    }
    EXPECT_TRUE(found) << c.id;
    for (const std::string& s : c.tossed) EXPECT_EQ(got.count(s), 1u) << s;
    want.insert(c.tossed.begin(), c.tossed.end());
    // The bundle is kept, set aside, whole.
    const fs::path aside = in / (fs::path(c.file).stem().string() + ".bad");
    EXPECT_EQ(ReadFile(aside), c.bytes);
  }
  EXPECT_EQ(got, want);
  // The refused entries of the bundle of many: 20 named, the rest counted.
  int named = 0;
  for (const auto& args : AllArgs(r, "import.bundle.refused"))
    if (args[0] == (in / "0000000b.mo0").string()) ++named;
  EXPECT_EQ(named, 20);
  EXPECT_EQ(AllArgs(r, "import.bundle.unknown"),
            (std::vector<std::vector<std::string>>{{(in / "0000000d.mo0").string()}}));
  EXPECT_EQ(ReadFile(in / "0000000d.bad"), noise);
  // Nothing was written outside the unpack folders, which are gone.
  EXPECT_FALSE(fs::exists(dir / "x.pkt"));
  EXPECT_FALSE(fs::exists(dir / "inbound" / "x.pkt"));
  EXPECT_TRUE(FilesIn(dir / "state" / "unpack" / "Inbound").empty());
}

// A bomb: more than Import.Bundle.MaxSize unpacked stops the reading; nothing of the bundle is
// tossed and nothing stays in the state folder. The same for an ARJ bundle through the real arj.
TEST(BundleImport, ABundlePastTheSizeLimitIsSetAsideUntossed) {
  TempDir dir;
  WriteConfig(dir.path(), Config("Import.Bundle.MaxSize 1\n"));
  const fs::path in = dir / "inbound";
  const std::string zeros(6 << 20, '\0');
  const std::string zip = MakeZip(
      {{"a.pkt", EchoPacket({"bomb-a"})}, {"z.pkt", zeros}, {"b.pkt", EchoPacket({"bomb-b"})}});
  ASSERT_LT(zip.size(), 64u * 1024);
  WriteFile(in / "0000bomb.mo0", zip);
  {
    TempDir work;
    WriteFile(work / "a.pkt", EchoPacket({"arj-a"}));
    WriteFile(work / "z.pkt", zeros);
    ASSERT_EQ(
        RunShell("cd '" + work.path().string() + "' && arj a -y -e b.arj a.pkt z.pkt >/dev/null"),
        0);
    WriteFile(in / "0000bomb.we0", ReadFile(work / "b.arj"));
  }
  for (const char* f : {"0000bomb.mo0", "0000bomb.we0"}) Age(in / f);
  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_EQ(r.exit_code, 65) << r.console;
  EXPECT_EQ(AllArgs(r, "import.bundle.toolarge"),
            (std::vector<std::vector<std::string>>{{(in / "0000bomb.mo0").string(), "1"},
                                                   {(in / "0000bomb.we0").string(), "1"}}));
  EXPECT_TRUE(Subjects(dir / "jam" / "robots").empty());
  EXPECT_EQ(ReadFile(in / "0000bomb.bad"), zip);
  EXPECT_TRUE(fs::exists(in / "0000bomb.1.bad"));
  EXPECT_TRUE(FilesIn(dir / "state" / "unpack" / "Inbound").empty());
}

// The ARJ path (the library does not read ARJ): the real arj unpacks into a folder of its own and
// only its plain packets are taken. A block with Unpack.External Yes sends ZIP to its ExtractAll.
TEST(BundleImport, ExternalExtractorsTakeOnlyPlainPackets) {
  TempDir dir;
  const fs::path marker = dir / "external-ran";
  const fs::path in = dir / "inbound";
  {
    TempDir work;
    WriteFile(work / "a.pkt", EchoPacket({"arj-a"}));
    WriteFile(work / "B.PKT", EchoPacket({"arj-b"}));
    WriteFile(work / "readme.txt", "not a packet");
    ASSERT_EQ(RunShell("cd '" + work.path().string() +
                       "' && arj a -y -e b.arj a.pkt B.PKT readme.txt >/dev/null"),
              0);
    WriteFile(in / "000000a1.th0", ReadFile(work / "b.arj"));
  }
  WriteFile(in / "000000a2.th0", MakeZip({{"z.pkt", EchoPacket({"zip-ext"})}, {"notes.txt", "x"}}));
  for (const char* f : {"000000a1.th0", "000000a2.th0"}) Age(in / f);
  // Only these two blocks: the first whose Signature matches is the bundle's archiver.
  WriteConfig(dir.path(),
              "Address 2:5020/230\nOutbound out\n"
              "Archiver ARJ\n  Signature 0 60EA\n  ExtractAll ,arj x -y %archive %targetslash\n"
              "End\nArchiver UNZIP\n  Signature 0 504B0304\n  Unpack.External Yes\n"
              "  ExtractAll ,unzip -o -qq %archive -d %target && touch '" +
                  marker.string() +
                  "'\nEnd\nLink 2:5020/1\nEnd\n"
                  "Area ROBOTS\n  Type Jam\n  Path jam/robots\n  Links 2:5020/1\nEnd\n");
  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_EQ(r.exit_code, 65) << r.console;
  EXPECT_EQ(Subjects(dir / "jam" / "robots"), (std::set<std::string>{"arj-a", "arj-b", "zip-ext"}));
  EXPECT_EQ(AllArgs(r, "import.bundle.refused"),
            (std::vector<std::vector<std::string>>{
                {(in / "000000a1.th0").string(), "readme.txt", "name"},
                {(in / "000000a2.th0").string(), "notes.txt", "name"}}));
  std::vector<std::string> how;
  for (const auto& args : AllArgs(r, "import.bundle.unpacked")) how.push_back(args.at(1));
  EXPECT_EQ(how, (std::vector<std::string>{"ARJ", "UNZIP"}));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(in / "000000a1.bad"));
  EXPECT_TRUE(fs::exists(in / "000000a2.bad"));
  EXPECT_TRUE(FilesIn(dir / "state" / "unpack" / "Inbound").empty());
}

// What an unpack folder keeps after a toss is tossed once more by the next run, then set aside,
// and never reported again.
TEST(BundleImport, LeftoversAreRetriedOnceThenSetAside) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  const fs::path unpack = dir / "state" / "unpack" / "Inbound";
  const fs::path left = unpack / "old.we0.0000abcd";
  WriteFile(left / "00000001.pkt", EchoPacket({"left"}));
  WriteFile(left / "stray.txt", "not a packet");
  fs::create_directories(dir / "inbound");
  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_EQ(r.Count("import.unpack.resumed"), 1);
  EXPECT_EQ(AllArgs(r, "import.unpack.aside"),
            (std::vector<std::vector<std::string>>{{left.string(), left.string() + ".bad"}}));
  EXPECT_EQ(Subjects(dir / "jam" / "robots"), std::set<std::string>{"left"});
  EXPECT_EQ(ReadFile(unpack / "old.we0.0000abcd.bad" / "stray.txt"), "not a packet");
  for (int run = 0; run < 2; ++run) {
    r = RunKernel(dir.path(), {"import"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    for (const char* id :
         {"import.unpack.resumed", "import.unpack.leftover", "import.unpack.aside"})
      EXPECT_EQ(r.Count(id), 0) << id;
  }
}

}  // namespace
}  // namespace tv::test
