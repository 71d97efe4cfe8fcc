// The bundle reader on archives made here with libarchive's writer and by hand: what it takes,
// what it refuses, how it stops, and archives cut at every offset or with flipped bytes.
#include "kernel/transit/bundle_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/archive_maker.h"
#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

using Entry = test::ArchiveEntry;

std::string Archive(int format, const std::vector<Entry>& entries, bool store = false) {
  return test::MakeArchive(format, entries, store);
}

std::string Zip(const std::vector<Entry>& entries, bool store = false) {
  return test::MakeZip(entries, store);
}

// Text that does not repeat, so that a cut or a flipped byte lands in something distinct.
std::string Text(const std::string& seed, size_t size) {
  std::string t;
  for (uint32_t i = 0; t.size() < size; ++i) t += seed + std::to_string(i * 2654435761u) + "\r";
  t.resize(size);
  return t;
}

struct Read {
  BundleReadResult result;
  std::vector<std::pair<std::string, std::string>> refused;  // name, word
  std::vector<std::string> packets;                          // the files written, in order
};

Read ReadInto(const fs::path& folder, const std::string& bytes, uint64_t max = 0) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  Read r;
  r.result = ReadBundleBytes(bytes.data(), bytes.size(), folder.string(), {max},
                             [&r](std::string_view name, EntryRefusal why) {
                               r.refused.emplace_back(std::string(name), EntryRefusalWord(why));
                             });
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) r.packets.push_back(test::ReadFile(folder / n));
  return r;
}

TEST(BundleReader, PacketNames) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"0000ab12.pkt", true},
      {"A.PKT", true},
      {"x y.Pkt", true},
      {"..pkt", true},
      {".pkt", false},
      {"a.pkt.zip", false},
      {"dir/a.pkt", false},
      {"dir\\a.pkt", false},
      {"../a.pkt", false},
      {"/abs.pkt", false},
      {"a\x01.pkt", false},
      {"a\x7f.pkt", false},
      {"a.pk", false},
      {"", false},
      {std::string("a\0.pkt", 6), false},
      {std::string(300, 'a') + ".pkt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainPacketName(c.name), c.plain) << c.name;
  EXPECT_EQ(EscapedEntryName(std::string("a\0\x1b\\b\x7f\x8e", 7)), "a\\x00\\x1B\\x5Cb\\x7F\x8e");
  EXPECT_EQ(EscapedEntryName(std::string(300, 'n')), std::string(200, 'n') + "...");
}

// Each archive holds good packets around one thing that must not be taken.
TEST(BundleReader, TakesPlainPacketsAndRefusesTheRest) {
  test::TempDir dir;
  const std::string p1 = Text("one", 3000), p2 = Text("two", 100);
  const struct {
    const char* label;
    int format;
    Entry odd;
    std::string word;  // "" when the odd entry is taken too
  } cases[] = {
      {"parent", ARCHIVE_FORMAT_ZIP, {"../x.pkt", "evil"}, "name"},
      {"absolute", ARCHIVE_FORMAT_ZIP, {"/abs.pkt", "evil"}, "name"},
      {"nested", ARCHIVE_FORMAT_ZIP, {"in/x.pkt", "evil"}, "name"},
      {"backslash", ARCHIVE_FORMAT_ZIP, {"in\\x.pkt", "evil"}, "name"},
      {"control", ARCHIVE_FORMAT_ZIP, {"x\x1b[2J.pkt", "evil"}, "name"},
      {"other file", ARCHIVE_FORMAT_ZIP, {"readme.txt", "hello"}, "name"},
      {"folder", ARCHIVE_FORMAT_ZIP, {"sub.pkt/", "", AE_IFDIR}, "folder"},
      {"symlink", ARCHIVE_FORMAT_ZIP, {"l.pkt", "", AE_IFLNK, "/etc/passwd"}, "link"},
      {"tar symlink", ARCHIVE_FORMAT_TAR_USTAR, {"l.pkt", "", AE_IFLNK, "/etc/passwd"}, "link"},
      {"tar fifo", ARCHIVE_FORMAT_TAR_USTAR, {"f.pkt", "", AE_IFIFO}, "special"},
      {"7z nested", ARCHIVE_FORMAT_7ZIP, {"a/b.pkt", "evil"}, "name"},
      {"7z upper case", ARCHIVE_FORMAT_7ZIP, {"C.PKT", "fine"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Read r = ReadInto(dir / "out", Archive(c.format, {{"a.pkt", p1}, c.odd, {"b.PKT", p2}}));
    EXPECT_EQ(r.result.outcome, BundleOutcome::kWhole) << r.result.error;
    if (c.word.empty()) {
      EXPECT_EQ(r.packets, (std::vector<std::string>{p1, c.odd.bytes, p2}));
      EXPECT_TRUE(r.refused.empty());
      continue;
    }
    EXPECT_EQ(r.packets, (std::vector<std::string>{p1, p2}));
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].second, c.word);
    EXPECT_EQ(r.result.refused, 1u);
    // Nothing was written anywhere but in the folder, under the names chosen here.
    EXPECT_FALSE(fs::exists(dir / "x.pkt"));
    EXPECT_TRUE(fs::exists(dir / "out" / "00000002.pkt"));
  }
}

// The library cuts a ZIP name at a NUL: "x.pkt\0evil" would look like a plain packet name. The
// whole names come from the central directory, and such an entry is refused under its whole name.
TEST(BundleReader, ZipNamesWithANulAreRefusedWhole) {
  test::TempDir dir;
  const std::string good = Text("good", 500);
  for (bool store : {false, true}) {
    std::string zip = Zip({{"a.pkt", good}, {"x.pktQevil", "evil"}, {"bQ.pkt", "b"}}, store);
    for (const char* name : {"x.pktQevil", "bQ.pkt"})
      for (size_t at; (at = zip.find(name)) != std::string::npos;)
        zip[at + std::string(name).find('Q')] = '\0';
    Read r = ReadInto(dir / "out", zip);
    EXPECT_EQ(r.result.outcome, BundleOutcome::kWhole) << r.result.error;
    EXPECT_EQ(r.packets, std::vector<std::string>{good});
    EXPECT_EQ(r.refused,
              (std::vector<std::pair<std::string, std::string>>{
                  {std::string("x.pkt\0evil", 10), "name"}, {std::string("b\0.pkt", 6), "name"}}));
  }
}

TEST(BundleReader, StopsAtTheTotalSize) {
  test::TempDir dir;
  const std::string zeros(8 << 20, '\0');
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"one big packet", Zip({{"a.pkt", "small"}, {"big.pkt", zeros}})},
      {"big under another name", Zip({{"a.pkt", "small"}, {"big.txt", zeros}})},
      {"many small",
       [] {
         std::vector<Entry> e;
         for (int i = 0; i < 40; ++i) e.push_back({std::to_string(i) + ".pkt", Text("m", 40000)});
         return Zip(e);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_LT(c.bytes.size(), 1u << 20);
    Read r = ReadInto(dir / "out", c.bytes, 1 << 20);
    EXPECT_EQ(r.result.outcome, BundleOutcome::kTooLarge);
    EXPECT_LE(r.result.bytes, (1u << 20) + 64 * 1024);
  }
  // Under the limit, the same bundle is whole.
  Read r = ReadInto(dir / "out", cases[0].bytes, 16 << 20);
  EXPECT_EQ(r.result.outcome, BundleOutcome::kWhole);
  EXPECT_EQ(r.packets.size(), 2u);
}

TEST(BundleReader, NoArchiveIsUnknown) {
  test::TempDir dir;
  for (const std::string& bytes : {std::string("this is no archive"), std::string(4096, 'x'),
                                   std::string("\x60\xEA\x26\x00", 4)}) {
    Read r = ReadInto(dir / "out", bytes);
    EXPECT_EQ(r.result.outcome, BundleOutcome::kUnknown) << bytes.substr(0, 8);
    EXPECT_TRUE(r.packets.empty());
  }
}

// A bad CRC in the second of three stored entries: the first and the third are taken.
TEST(BundleReader, ADamagedEntryIsDroppedAndTheRestTaken) {
  test::TempDir dir;
  const std::string p1 = Text("first", 2000), p2 = Text("second", 2000), p3 = Text("third", 2000);
  std::string zip = Zip({{"1.pkt", p1}, {"2.pkt", p2}, {"3.pkt", p3}}, /*store=*/true);
  size_t at = zip.find(p2);
  ASSERT_NE(at, std::string::npos);
  zip[at + 1000] ^= 0x20;
  Read r = ReadInto(dir / "out", zip);
  EXPECT_EQ(r.result.outcome, BundleOutcome::kDamaged);
  EXPECT_EQ(r.result.entry, "2.pkt");
  EXPECT_EQ(r.packets, (std::vector<std::string>{p1, p3}));
}

// Cut at every offset (in steps) and with bytes flipped: never a crash, never a packet that is
// not one of the archive's packets whole (tar, which keeps no checksum of the data, only cut).
TEST(BundleReader, CutOrFlippedArchivesGiveOnlyWholePackets) {
  test::TempDir dir;
  const std::vector<std::string> packets = {Text("a", 700), Text("b", 900), Text("c", 500)};
  for (int format : {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_TAR_USTAR}) {
    const std::string whole =
        Archive(format, {{"a.pkt", packets[0]}, {"b.pkt", packets[1]}, {"c.pkt", packets[2]}});
    auto check = [&](const std::string& bytes, const std::string& what) {
      Read r = ReadInto(dir / "out", bytes);
      for (const std::string& p : r.packets)
        EXPECT_NE(std::find(packets.begin(), packets.end(), p), packets.end())
            << format << " " << what;
    };
    for (size_t cut = 0; cut < whole.size(); cut += 7)
      check(whole.substr(0, cut), "cut at " + std::to_string(cut));
    if (format == ARCHIVE_FORMAT_TAR_USTAR) continue;  // tar carries no checksum of the data
    for (size_t at = 0; at < whole.size(); at += 13) {
      std::string flipped = whole;
      flipped[at] ^= 0x5A;
      check(flipped, "flipped at " + std::to_string(at));
    }
  }
}

// An external extractor's folder: only top-level plain packets, the rest refused, all removed.
TEST(BundleReader, TakesOnlyPlainPacketsAnExtractorLeft) {
  test::TempDir dir;
  const fs::path raw = dir / "raw", out = dir / "out";
  test::WriteFile(raw / "a.pkt", "A");
  test::WriteFile(raw / "B.PKT", "B");
  test::WriteFile(raw / "readme.txt", "R");
  test::WriteFile(raw / "sub" / "c.pkt", "C");
  fs::create_symlink("/etc/passwd", raw / "l.pkt");
  fs::create_directories(out);
  std::vector<std::pair<std::string, std::string>> refused;
  BundleReadResult r =
      TakeExtracted(raw.string(), out.string(), {0}, [&](std::string_view name, EntryRefusal why) {
        refused.emplace_back(name, EntryRefusalWord(why));
      });
  EXPECT_EQ(r.outcome, BundleOutcome::kWhole);
  EXPECT_EQ(r.packets, 2u);
  EXPECT_EQ(test::ReadFile(out / "00000001.pkt"), "B");  // in name order
  EXPECT_EQ(test::ReadFile(out / "00000002.pkt"), "A");
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, std::string>>{
                         {"l.pkt", "link"}, {"readme.txt", "name"}, {"sub", "folder"}}));
  EXPECT_FALSE(fs::exists(raw));

  // Past the limit nothing is taken.
  test::WriteFile(raw / "a.pkt", std::string(3000, 'a'));
  test::WriteFile(raw / "deep" / "x", std::string(3000, 'x'));
  fs::remove_all(out);
  fs::create_directories(out);
  r = TakeExtracted(raw.string(), out.string(), {4000}, nullptr);
  EXPECT_EQ(r.outcome, BundleOutcome::kTooLarge);
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_FALSE(fs::exists(raw));
}

}  // namespace
}  // namespace tv::kernel
