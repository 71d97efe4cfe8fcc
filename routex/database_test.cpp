/*
 * Checks the path database format against hand-made bytes and against the encoder: round trips,
 * truncation at each cut, counts larger than the file, a million-level chain, random bytes, and
 * saves that succeed, fail part way or set an unreadable file aside. Trees are compared through
 * Dump, a text form with one indented line per node. Byte images come from the testing helpers, so
 * the expected bytes do not depend on the encoder under test. Files live in a per-process folder
 * that each test makes and removes.
 */
#include "routex/database.h"
#include "routex/database_bytes_testing.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tv::routex {
namespace {

namespace fs = std::filesystem;

using testing::kSig;
using testing::Rec;
using testing::U32;

// A text form of the whole tree, children in list order, to compare trees.
std::string Dump(const PathTree& tree) {
  std::string s;
  // Preorder walk with an explicit stack of node and depth; the depth sets how many leading spaces
  // a line gets.
  std::vector<std::pair<NodeId, int>> stack{{kRoot, 0}};
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const PathNode& n = tree.at(id);
    s += std::string(depth, ' ') + std::to_string(n.net) + "/" + std::to_string(n.node) + " " +
         std::to_string(n.seen) + " " + std::to_string(n.lastSeen) + "\n";
    std::vector<NodeId> kids;
    for (NodeId c = n.first_child; c != kNoNode; c = tree.at(c).next_sibling) kids.push_back(c);
    // Children are pushed last first, so they pop and print in list order, the same depth-first
    // order as the file.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return s;
}

// 5020/1 with children 5020/20 (child 463/1) and 5020/10.
std::string SampleImage() {
  // Four records, 84 bytes in all: the root at offset 4, 5020/20 at 24, 463/1 at 44 and 5020/10 at
  // 64; the root claims two children and 5020/20 claims one.
  return kSig + Rec(5020, 1, 0, 0, 2) + Rec(5020, 20, 2, 0x2664689D, 1) +
         Rec(463, 1, 1, 0x2665689D, 0) + Rec(5020, 10, 3, 0x2665689D, 0);
}

class TempFolder {
 public:
  TempFolder()
      : path_(fs::path(::testing::TempDir()) / ("routex_db_" + std::to_string(::getpid()))) {
    // Removed first, so a folder left by a process with the same id does not leak files into this
    // test.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // Owner rights are given back before removal, so remove_all can enter and delete the folder
    // whatever mode it was left with.
    fs::permissions(path_, fs::perms::owner_all);
    fs::remove_all(path_);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next call reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Database, SignatureAndOneRecordIsALoneRoot) {
  PathTree tree(2, 2);
  LoadResult r = DecodeDatabase(kSig + Rec(5020, 1, 0, 0, 0), &tree);
  EXPECT_EQ(r.outcome, LoadResult::kLoaded);
  EXPECT_EQ(Dump(tree), "5020/1 0 0\n");
}

TEST(Database, DecodesAndEncodesTheByteFormat) {
  PathTree tree(1, 1);
  ASSERT_EQ(DecodeDatabase(SampleImage(), &tree).outcome, LoadResult::kLoaded);
  EXPECT_EQ(Dump(tree),
            "5020/1 0 0\n"
            " 5020/20 2 644114589\n"
            "  463/1 1 644180125\n"
            " 5020/10 3 644180125\n");
  EXPECT_EQ(EncodeDatabase(tree), SampleImage());
  // Found by lookup after loading, as collection needs.
  EXPECT_NE(tree.FindChild(tree.FindChild(kRoot, 5020, 20), 463, 1), kNoNode);
}

TEST(Database, OtherSignatureIsAnOldBase) {
  // The empty string and three bytes are too short for a signature; the third image differs from
  // the signature in its first byte.
  for (std::string bytes : {std::string(), std::string("\xD0\xF1\xAD"),
                            std::string("\xD1\xF1\xAD\xDE") + Rec(1, 1, 0, 0, 0)}) {
    PathTree tree(5020, 1);
    EXPECT_EQ(DecodeDatabase(bytes, &tree).outcome, LoadResult::kOldBase);
    EXPECT_EQ(Dump(tree), "5020/1 0 0\n");
  }
}

TEST(Database, TruncatedAtEveryOffsetKeepsWhatWasRead) {
  PathTree full(1, 1);
  std::string image = SampleImage();
  ASSERT_EQ(DecodeDatabase(image, &full).outcome, LoadResult::kLoaded);
  // The full length is left out here; the truncated-files test covers it.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    PathTree tree(7, 7);
    LoadResult r = DecodeDatabase(std::string_view(image).substr(0, cut), &tree);
    // Below four bytes no signature can be read, so the image counts as an older base.
    if (cut < 4) {
      EXPECT_EQ(r.outcome, LoadResult::kOldBase) << cut;
      continue;
    }
    EXPECT_EQ(r.outcome, LoadResult::kBadBase) << cut;
    EXPECT_LE(r.offset, static_cast<int64_t>(cut)) << cut;
    // Everything kept is a prefix of the full tree, in file order.
    std::string dump = Dump(tree);
    if (tree.size() > 1) {
      EXPECT_EQ(dump, Dump(full).substr(0, dump.size())) << cut;
    } else {
      // A single node means no child was kept: cuts 4 to 23 break the root record and leave the
      // caller's root 7/7, while cuts 24 to 43 keep the decoded root but lose its first child.
      EXPECT_TRUE(dump == "7/7 0 0\n" || dump == "5020/1 0 0\n") << cut << dump;
    }
  }
}

TEST(Database, TruncatedFilesLoadLikeTruncatedImages) {
  TempFolder dir;
  std::string image = SampleImage();
  for (size_t cut = 0; cut <= image.size(); ++cut) {
    std::string path = dir / ("cut" + std::to_string(cut));
    Write(path, image.substr(0, cut));
    PathTree from_file(7, 7), from_memory(7, 7);
    LoadResult f = LoadDatabase(path, &from_file);
    LoadResult m = DecodeDatabase(std::string_view(image).substr(0, cut), &from_memory);
    // The file reader and the memory reader must agree on outcome, damage offset and kept nodes at
    // every cut, the whole image included.
    EXPECT_EQ(f.outcome, m.outcome) << cut;
    EXPECT_EQ(f.offset, m.offset) << cut;
    EXPECT_EQ(Dump(from_file), Dump(from_memory)) << cut;
  }
}

TEST(Database, CountsThatTheFileCannotHoldStopTheLoad) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t nodes_kept;
  };
  // The root 5020/0 and the next two records each claim one child. The fourth record claims 999997
  // with no bytes left after it, so it is refused before being added and three nodes remain.
  std::string nested;  // claims 1,000,000 levels but holds three
  nested += kSig;
  for (int i = 0; i < 3; ++i) nested += Rec(5020, i, 0, 0, 1);
  nested += Rec(5020, 9, 0, 0, 999997);
  // The check multiplies in 64 bits, where 0xFFFFFFFF times 20 is 85899345900. In the third case
  // 1/1 claims two children, 40 bytes, with only 20 left after it.
  const Case cases[] = {
      {"root claims 4 billion children", kSig + Rec(5020, 1, 0, 0, 0xFFFFFFFF), 1},
      {"child claims 4 billion",
       kSig + Rec(5020, 1, 0, 0, 2) + Rec(1, 1, 0, 0, 0xFFFFFFFF) + Rec(1, 2, 0, 0, 0), 1},
      {"siblings outnumber the bytes",
       kSig + Rec(5020, 1, 0, 0, 1) + Rec(1, 1, 0, 0, 2) + Rec(1, 2, 0, 0, 0), 1},
      {"nesting deeper than the file", nested, 3},
  };
  for (const Case& c : cases) {
    PathTree tree(5020, 1);
    LoadResult r = DecodeDatabase(c.bytes, &tree);
    EXPECT_EQ(r.outcome, LoadResult::kBadBase) << c.name;
    EXPECT_EQ(r.reason, "child count larger than the file can hold") << c.name;
    EXPECT_EQ(tree.size(), c.nodes_kept) << c.name;
  }
}

TEST(Database, MillionLevelsDeepLoadsAndSavesWithoutRecursion) {
  const int kDepth = 1000000;
  std::string image = kSig;
  // Four bytes of signature plus 20 per record, reserved so the million appends do not regrow the
  // string.
  image.reserve(4 + 20 * size_t{kDepth + 1});
  // Each record claims one child, so the tree is a single chain a million deep; a recursive walk
  // would need one stack frame per level.
  for (int i = 0; i < kDepth; ++i) image += Rec(5020, i, i, 0, 1);
  image += Rec(5020, kDepth, 0, 0, 0);
  PathTree tree(1, 1);
  ASSERT_EQ(DecodeDatabase(image, &tree).outcome, LoadResult::kLoaded);
  EXPECT_EQ(tree.size(), size_t{kDepth} + 1);
  EXPECT_EQ(EncodeDatabase(tree), image);
}

TEST(Database, RandomBytesNeverCrash) {
  // A fixed seed makes every run see the same bytes.
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    // Odd rounds start with a valid signature so the decoder gets past it; even rounds mostly stop
    // at kOldBase.
    std::string bytes = round % 2 ? kSig : std::string();
    size_t n = rng() % 400;
    // Every third round draws bytes from 0 to 2 only, so child counts stay small enough to pass
    // the size check and deeper records get decoded.
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng() % (round % 3 ? 256 : 3));
    PathTree tree(5020, 1);
    LoadResult r = DecodeDatabase(bytes, &tree);
    // The node count can never exceed the records the bytes could hold, plus the root the tree
    // always has.
    EXPECT_LE(tree.size(), bytes.size() / 20 + 1);
    if (r.outcome == LoadResult::kLoaded) {
      EXPECT_EQ(EncodeDatabase(tree).size(), 4 + 20 * tree.size());
    }
  }
}

TEST(Database, SaveReloadAndCompare) {
  TempFolder dir;
  PathTree tree(5020, 1);
  ASSERT_EQ(DecodeDatabase(SampleImage(), &tree).outcome, LoadResult::kLoaded);
  // Three thousand more nodes, 3004 in all, give an image of 4 + 20 * 3004 = 60084 bytes.
  for (int i = 0; i < 3000; ++i) tree.AppendChild(i % 4 + 1, 5000 + i, i);
  std::string path = dir / "Routes.Db";
  SaveResult s = SaveDatabase(path, tree, false);
  ASSERT_TRUE(s.ok) << s.status;
  EXPECT_EQ(Read(path), EncodeDatabase(tree));
  PathTree back(1, 1);
  LoadResult r = LoadDatabase(path, &back);
  EXPECT_EQ(r.outcome, LoadResult::kLoaded);
  EXPECT_EQ(Dump(back), Dump(tree));
}

TEST(Database, LoadingAFileReportsItsOutcome) {
  TempFolder dir;
  PathTree tree(5020, 1);
  EXPECT_EQ(LoadDatabase(dir / "missing", &tree).outcome, LoadResult::kCantOpen);
  EXPECT_NE(LoadDatabase(dir / "missing", &tree).status, 0);
  std::string image = SampleImage();
  // Three bytes short: the record at offset 64, 5020/10, is cut, so the root, 5020/20 and 463/1
  // are kept.
  Write(dir / "cut", image.substr(0, image.size() - 3));
  LoadResult r = LoadDatabase(dir / "cut", &tree);
  EXPECT_EQ(r.outcome, LoadResult::kBadBase);
  EXPECT_EQ(r.offset, 64);
  EXPECT_EQ(tree.size(), 3u);
}

TEST(Database, FailedSaveLeavesTheOldFile) {
  TempFolder dir;
  std::string path = dir / "routes.db";
  Write(path, "old contents");
  PathTree tree(5020, 1);
  // 10001 records make 200024 bytes, far over the 4096-byte limit set below.
  for (int i = 0; i < 10000; ++i) tree.AppendChild(kRoot, 5020, i);
  // A file size limit makes the write fail part way, as a full disk would.
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  // With SIGXFSZ ignored, the write over the limit fails with EFBIG instead of ending the test
  // process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The old limit and handler are put back right after the save, before any of the checks.
  SaveResult s = SaveDatabase(path, tree, false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.status, EFBIG);
  EXPECT_EQ(Read(path), "old contents");
  // The temporary file is gone again.
  std::vector<std::string> left;
  // Only the old file may remain, which shows the temporary file was removed.
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"routes.db"});
  // A path in a folder that does not exist cannot be saved.
  EXPECT_FALSE(SaveDatabase(dir / "no/such/folder/routes.db", tree, false).ok);
}

TEST(Database, UnreadableOldFileIsKeptAsideUnderAFreeName) {
  TempFolder dir;
  std::string path = dir / "routes.db";
  PathTree tree(5020, 1);
  // Each save of an unreadable file takes the next free name; none is ever written over.
  const std::string olds[] = {"not a database", "again not one", "a third"};
  const std::string names[] = {path + ".bad", path + ".1.bad", path + ".2.bad"};
  for (int i = 0; i < 3; ++i) {
    Write(path, olds[i]);
    SaveResult s = SaveDatabase(path, tree, true);
    ASSERT_TRUE(s.ok) << s.status;
    EXPECT_EQ(s.kept_as, names[i]);
    // Each save writes the root-alone image, a root with seen 0, lastSeen 0 and no children.
    EXPECT_EQ(Read(path), kSig + Rec(5020, 1, 0, 0, 0));
  }
  // Every set-aside name still holds the contents it was given.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(names[i]), olds[i]);
  // No temporary file is left beside them.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4u);
}

}  // namespace
}  // namespace tv::routex
