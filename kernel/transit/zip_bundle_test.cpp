// The ZIP bundles the node writes itself, read back by unzip, 7-Zip and libarchive: entries
// deflated in their own stream, shared pieces behind stored headers, both mixed; bundles grown
// by merging, an entry merged twice kept once; a directory cut short at every length refused
// without harm.
#include "kernel/transit/zip_bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/transit/bundle_reader.h"
#include "trelvane/fd_io.h"

namespace tv::kernel::zip {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/tv-zip-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// Text like mail: lines that repeat in part, in code page 866.
std::string MailText(int seed) {
  std::string t;
  for (int i = 0; i < 40; ++i)
    t += "\x8f\xe0\xa8\xa2\xa5\xe2 " + std::to_string(seed * 7 + i % 5) + " line of a message\r";
  return t;
}

// Writes a gathered archive of one entry as OutgoingPackets does; *want gets the packet's bytes.
void WriteEntry(const fs::path& file, const std::string& name, int messages, int shared_from,
                std::string* want) {
  ZipEntryWriter w(name, 1765000000);
  DeflatePiece pieces;
  std::string out = w.LocalHeader();
  std::string header(58, '\x01');
  w.Stored(header, &out);
  *want = header;
  for (int m = 0; m < messages; ++m) {
    std::string head(14, static_cast<char>('A' + m % 20));
    std::string tail = MailText(m);
    if (m >= shared_from) {
      Piece p;
      ASSERT_TRUE(pieces.Make(tail, &p));
      ASSERT_TRUE(w.Splice(head, p, &out));
    } else {
      ASSERT_TRUE(w.Deflate(head, &out));
      ASSERT_TRUE(w.Deflate(tail, &out));
    }
    *want += head + tail;
  }
  w.Stored(std::string(2, '\0'), &out);
  *want += std::string(2, '\0');
  std::string patch, tail;
  ASSERT_TRUE(w.Finish(&out, &patch, &tail));
  out.replace(14, patch.size(), patch);
  out += tail;
  std::ofstream(file, std::ios::binary) << out;
}

TEST(ZipBundle, EntriesReadByUnzip) {
  if (Shell("unzip -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is missing";
  TempDir dir;
  struct Case {
    const char* what;
    int messages, shared_from;
  } cases[] = {
      {"own stream", 30, 1000}, {"shared pieces", 30, 0}, {"mixed", 30, 12}, {"no message", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string want;
    fs::path file = dir.path / "one.zip";
    WriteEntry(file, "0000abcd.pkt", c.messages, c.shared_from, &want);
    EXPECT_EQ(Shell("unzip -tqq '" + file.string() + "'"), 0);
    ASSERT_EQ(Shell("unzip -p '" + file.string() + "' 0000abcd.pkt > '" +
                    (dir.path / "out").string() + "'"),
              0);
    EXPECT_EQ(ReadWhole(dir.path / "out"), want);
    fs::remove(file);
  }
}

TEST(ZipBundle, MergedBundlesKeepOrderAndTakeAnEntryOnce) {
  if (Shell("unzip -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is missing";
  TempDir dir;
  std::vector<std::string> wants(3);
  std::vector<std::string> pieces;
  for (int i = 0; i < 3; ++i) {
    fs::path p = dir.path / ("0000000" + std::to_string(i) + ".zip");
    WriteEntry(p, "0000000" + std::to_string(i) + ".pkt", 5 + i, 2, &wants[i]);
    pieces.push_back(p.string());
  }
  const std::string bundle = (dir.path / "bundle.mo0").string();
  std::string error;
  ASSERT_EQ(MergeIntoBundle("", {pieces[0], pieces[1]}, bundle, &error), 0) << error;
  // Added again (a run cut short) with the next one: the entry already in stays once.
  const std::string grown = (dir.path / "grown.mo0").string();
  ASSERT_EQ(MergeIntoBundle(bundle, {pieces[1], pieces[2]}, grown, &error), 0) << error;
  EXPECT_EQ(Shell("unzip -tqq '" + grown + "'"), 0);
  ASSERT_EQ(Shell("unzip -Z1 '" + grown + "' > '" + (dir.path / "list").string() + "'"), 0);
  EXPECT_EQ(ReadWhole(dir.path / "list"), "00000000.pkt\n00000001.pkt\n00000002.pkt\n");
  for (int i = 0; i < 3; ++i) {
    std::string name = "0000000" + std::to_string(i) + ".pkt";
    ASSERT_EQ(
        Shell("unzip -p '" + grown + "' " + name + " > '" + (dir.path / "out").string() + "'"), 0);
    EXPECT_EQ(ReadWhole(dir.path / "out"), wants[i]) << name;
  }
}

// Other readers than Info-ZIP take the same bundle whole: 7-Zip (what many Windows nodes unpack
// with) and libarchive (what this node and many others read bundles with).
TEST(ZipBundle, MergedBundlesReadBy7ZipAndLibarchive) {
  TempDir dir;
  std::vector<std::string> wants(3), pieces;
  for (int i = 0; i < 3; ++i) {
    fs::path p = dir.path / ("0000001" + std::to_string(i) + ".zip");
    WriteEntry(p, "0000001" + std::to_string(i) + ".pkt", 20, i, &wants[i]);
    pieces.push_back(p.string());
  }
  const std::string bundle = (dir.path / "bundle.tu1").string();
  std::string error;
  ASSERT_EQ(MergeIntoBundle("", pieces, bundle, &error), 0) << error;

  const fs::path taken = dir.path / "taken";
  fs::create_directories(taken);
  BundleReadResult read = ReadBundleFile(bundle, taken.string(), {}, nullptr);
  EXPECT_EQ(read.outcome, BundleOutcome::kWhole) << read.error;
  EXPECT_EQ(read.format, "ZIP");
  ASSERT_EQ(read.packets, 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadWhole(taken / ("0000000" + std::to_string(i + 1) + ".pkt")), wants[i]);

  if (Shell("7z > /dev/null 2>&1") != 0) GTEST_SKIP() << "7z is missing";
  EXPECT_EQ(Shell("7z t -bso0 -bsp0 '" + bundle + "'"), 0);
  for (int i = 0; i < 3; ++i) {
    std::string name = "0000001" + std::to_string(i) + ".pkt";
    ASSERT_EQ(Shell("7z e -so '" + bundle + "' " + name + " > '" + (dir.path / "out").string() +
                    "' 2> /dev/null"),
              0);
    EXPECT_EQ(ReadWhole(dir.path / "out"), wants[i]) << name;
  }
}

TEST(ZipBundle, DamagedDirectoriesAreRefused) {
  TempDir dir;
  std::string want;
  fs::path file = dir.path / "one.zip";
  WriteEntry(file, "0000abcd.pkt", 3, 1, &want);
  const std::string bytes = ReadWhole(file);
  int whole = 0;
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    fs::path part = dir.path / "part.zip";
    std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
    files::UniqueFd fd(open(part.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<Entry> entries;
    uint64_t at = 0;
    std::string error;
    if (ReadDirectory(fd.get(), cut, &entries, &at, &error)) ++whole;
    // Merging a damaged bundle fails and leaves no temporary file.
    if (cut + 1 == bytes.size()) {
      const std::string temp = (dir.path / "merged").string();
      EXPECT_NE(MergeIntoBundle(part.string(), {file.string()}, temp, &error), 0);
      EXPECT_FALSE(fs::exists(temp));
    }
  }
  EXPECT_EQ(whole, 1);  // only the whole file
}

}  // namespace
}  // namespace tv::kernel::zip
