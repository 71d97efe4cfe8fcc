/*
 * Tests for the file name helpers, AppendLocked, CopyFileAtomic and AtomicFile. Tables cover which
 * names IsPlainFileName accepts, how InfFileName builds a name, and how AppendLocked treats Ctrl-Z
 * markers. Other tests lower the file size limit to force a failed append, run several writers
 * appending at once, and check that failed or uncommitted work changes no target and leaves no
 * ".tv-" temporary file.
 */
#include "trelvane/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv::files {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// ".tv-" is the prefix of AtomicFile's temporary files, so a nonzero count means one was left
// behind.
int CountPartFiles(const test::fs::path& dir) {
  int n = 0;
  for (const auto& e : test::fs::directory_iterator(dir))
    n += e.path().filename().string().rfind(".tv-", 0) == 0 ? 1 : 0;
  return n;
}

TEST(FileNames, PlainFileNames) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"readme.txt", true},
      {"README", true},
      {"archive.tar.gz", true},
      {".hidden", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"a..b.zip", true},
      {"v1..2 notes.txt", true},
      {"...x", true},
      {"x..", true},
      {"../", false},
      {std::string("a\x01z", 3), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"\xa0\xa1\xa2.txt", true},  // CP866 letters are fine
  };
  // Brackets around the name show leading or trailing blanks in a failure message.
  for (const Case& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << "[" << c.name << "]";
}

TEST(FileNames, InfFileName) {
  struct Case {
    const char* file;
    const char* inf;
    const char* want;
  } cases[] = {
      {"readme.zip", "FILE.INF", "readme.INF"}, {"archive.tar.gz", "FILE.INF", "archive.INF"},
      {"..hidden.txt", "x.inf", "hidden.inf"},  {"README", "desc.information", "README.inf"},
      {"readme.zip", "NOEXT", "readme."},
  };
  for (const Case& c : cases) EXPECT_EQ(InfFileName(c.file, c.inf), c.want) << c.file;
}

TEST(FileNames, RootDirectory) {
  EXPECT_TRUE(IsRootDirectory("/"));
  EXPECT_TRUE(IsRootDirectory("//"));
  EXPECT_FALSE(IsRootDirectory("/files/"));
  EXPECT_FALSE(IsRootDirectory(""));
}

TEST(AppendLocked, CtrlZHandling) {
  std::string body127(127, 'x');
  std::string body200(200, 'y');
  struct Case {
    const char* name;
    std::string before;  // "\0" marks a missing file
    std::string want;
  } cases[] = {
      {"missing file is created", std::string("\0", 1), "NEW\r\n"},
      {"empty file", "", "NEW\r\n"},
      {"no Ctrl-Z", "old\r\n", "old\r\nNEW\r\n"},
      {"trailing Ctrl-Z replaced", "old\r\n\x1a", "old\r\nNEW\r\n"},
      {"first Ctrl-Z of the tail cuts", "old\r\n\x1agarbage\x1a", "old\r\nNEW\r\n"},
      {"Ctrl-Z just inside 128 bytes", "a\x1a" + body127, "aNEW\r\n"},
      {"Ctrl-Z before the last 128 bytes stays", "a\x1a" + body200, "a\x1a" + body200 + "NEW\r\n"},
  };
  // Each case gets its own TempDir; with "a\x1a" plus 127 bytes the file is 129 long, so the
  // 128-byte window starts exactly at the Ctrl-Z and the file is cut to "a", while with 200 bytes
  // after it the marker lies outside the window and stays.
  for (const Case& c : cases) {
    TempDir dir;
    auto path = dir / "FILES.BBS";
    if (c.before != std::string("\0", 1)) WriteFile(path, c.before);
    EXPECT_EQ(AppendLocked(path.string(), "NEW\r\n"), 0) << c.name;
    EXPECT_EQ(ReadFile(path), c.want) << c.name;
  }
}

TEST(AppendLocked, FailedAppendIsCutBack) {
  TempDir dir;
  auto path = dir / "list.txt";
  WriteFile(path, "line one\r\n");
  // Let the file grow by only 4 bytes: the write of 100 bytes fails part-way.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // The 10-byte file may grow to 14, so write fails with EFBIG after 4 bytes; SIGXFSZ is ignored
  // so the signal does not end the process.
  small.rlim_cur = 14;
  setrlimit(RLIMIT_FSIZE, &small);
  int error = AppendLocked(path.string(), std::string(100, 'z'));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_NE(error, 0);
  // AppendLocked cut the partial 4 bytes back off.
  EXPECT_EQ(ReadFile(path), "line one\r\n");
}

TEST(AppendLocked, ConcurrentWritersNeverInterleave) {
  TempDir dir;
  auto path = dir / "FILES.BBS";
  constexpr int kWriters = 4;
  constexpr int kAppends = 200;
  std::vector<test::Child> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each append opens its own descriptor, so only the flock held across the write keeps lines
    // apart.
    children.push_back(test::StartChild({}, [&] {
      // Each line is 1 + 3000 + 2 = 3003 bytes, so record k starts at k * 3003, the stride the
      // checks below step by.
      std::string line =
          std::string(1, static_cast<char>('A' + w)) + std::string(3000, '.') + "\r\n";
      for (int i = 0; i < kAppends; ++i)
        if (AppendLocked(path.string(), line) != 0) return 1;
      return 0;
    }));
  }
  for (test::Child& child : children) EXPECT_EQ(test::WaitChild(child), 0);
  std::string all = ReadFile(path);
  // 4 writers × 200 appends × 3003 bytes = 2,402,400; a lost or torn append changes the size or a
  // record's layout.
  ASSERT_EQ(all.size(), static_cast<size_t>(kWriters * kAppends * 3003));
  for (size_t at = 0; at < all.size(); at += 3003) {
    ASSERT_TRUE(all[at] >= 'A' && all[at] < 'A' + kWriters) << at;
    ASSERT_EQ(all.substr(at + 1, 3000), std::string(3000, '.')) << at;
    ASSERT_EQ(all.substr(at + 3001, 2), "\r\n") << at;
  }
}

TEST(CopyFileAtomic, CopiesAndReplaces) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) big.push_back(static_cast<char>(i * 7 + i / 13));
  WriteFile(dir / "src.bin", big);
  WriteFile(dir / "dst.bin", "old");
  CopyOutcome out = CopyFileAtomic((dir / "src.bin").string(), (dir / "dst.bin").string());
  EXPECT_EQ(out.side, CopyOutcome::kOk);
  EXPECT_EQ(ReadFile(dir / "dst.bin"), big);
  // No temporary file may remain after the rename.
  EXPECT_EQ(CountPartFiles(dir.path()), 0);
}

TEST(CopyFileAtomic, FailuresLeaveTheDestinationAlone) {
  TempDir dir;
  WriteFile(dir / "dst.bin", "old");
  CopyOutcome missing = CopyFileAtomic((dir / "nope").string(), (dir / "dst.bin").string());
  EXPECT_EQ(missing.side, CopyOutcome::kSource);
  EXPECT_EQ(ReadFile(dir / "dst.bin"), "old");

  WriteFile(dir / "src.bin", "new");
  // src.bin is a file, so the destination folder cannot exist and Open fails on the destination
  // side.
  CopyOutcome no_folder =
      CopyFileAtomic((dir / "src.bin").string(), (dir / "src.bin/sub/x").string());
  EXPECT_EQ(no_folder.side, CopyOutcome::kDestination);

  test::fs::create_directory(dir / "adir");
  // Renaming a file over a folder fails, so Commit discards the temporary file and the folder
  // stays.
  CopyOutcome onto_dir = CopyFileAtomic((dir / "src.bin").string(), (dir / "adir").string());
  EXPECT_EQ(onto_dir.side, CopyOutcome::kDestination);
  EXPECT_TRUE(test::fs::is_directory(dir / "adir"));
  EXPECT_EQ(CountPartFiles(dir.path()), 0);

  // A folder source is refused as not a regular file.
  CopyOutcome from_dir = CopyFileAtomic((dir / "adir").string(), (dir / "x").string());
  EXPECT_EQ(from_dir.side, CopyOutcome::kSource);
}

TEST(AtomicFile, NothingAppearsWithoutCommit) {
  TempDir dir;
  {
    AtomicFile f;
    ASSERT_EQ(f.Open((dir / "a.tic").string()), 0);
    EXPECT_EQ(f.Write("Area X\r\n"), 0);
    // Before Commit only the temporary file exists; the destructor at the end of the block removes
    // it.
    EXPECT_FALSE(test::fs::exists(dir / "a.tic"));
  }
  EXPECT_FALSE(test::fs::exists(dir / "a.tic"));
  EXPECT_EQ(CountPartFiles(dir.path()), 0);
  AtomicFile g;
  // A 256-byte last component is refused before any temporary file is made.
  EXPECT_EQ(g.Open((dir / std::string(256, 'n')).string()), ENAMETOOLONG);
}

}  // namespace
}  // namespace tv::files
