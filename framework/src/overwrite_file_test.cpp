#include "trelvane/overwrite_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/support/harness.h"

namespace tv::files {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::fs::path;
namespace fs = test::fs;

int PartFilesIn(const path& dir) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    n += e.path().filename().string().rfind(".tv-", 0) == 0 ? 1 : 0;
  return n;
}

// Names open(O_WRONLY | O_CREAT | O_TRUNC) refuses give the same errno, and nothing is left.
TEST(OverwriteFile, RefusesWhatOpenRefuses) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  WriteFile(dir / "plain", "x");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  struct Case {
    const char* name;
    std::string file;
    int error;
  } cases[] = {
      {"a folder", "folder", EISDIR},
      {"a missing folder with a slash", "nofolder/", EISDIR},
      {"a name in a missing folder", "no/such/file", ENOENT},
      {"a file used as a folder", "plain/file", ENOTDIR},
      {"a symlink loop", "loop1", ELOOP},
      {"a name too long", std::string(256, 'n'), ENAMETOOLONG},
      {"an empty name", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverwriteFile f;
    std::string p = c.file.empty() ? c.file : (dir / c.file).string();
    EXPECT_EQ(f.Open(p), c.error);
  }
  EXPECT_EQ(PartFilesIn(dir.path()), 0);
}

// Where a rename would change what the sysop sees, the file is written in place; otherwise the new
// content appears only at Commit.
TEST(OverwriteFile, InPlaceOnlyWhereARenameWouldShow) {
  TempDir dir;
  WriteFile(dir / "single", "old");
  WriteFile(dir / "linked", "old");
  fs::create_hard_link(dir / "linked", dir / "second");
  fs::create_symlink("/dev/null", dir / "dev-null-link");
  struct Case {
    const char* name;
    const char* file;
    bool in_place;
  } cases[] = {
      {"a lone regular file", "single", false},
      {"a file with a second link", "linked", true},
      {"a device", "dev-null-link", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverwriteFile f;
    ASSERT_EQ(f.Open((dir / c.file).string()), 0);
    EXPECT_EQ(f.in_place(), c.in_place);
    ASSERT_EQ(f.Write("new"), 0);
    if (!c.in_place) {
      EXPECT_EQ(ReadFile(dir / c.file), "old");
    }
    ASSERT_EQ(f.Commit(), 0);
  }
  EXPECT_EQ(ReadFile(dir / "single"), "new");
  EXPECT_EQ(ReadFile(dir / "second"), "new");  // still the same file as "linked"
  EXPECT_EQ(fs::hard_link_count(dir / "linked"), 2u);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(PartFilesIn(dir.path()), 0);
}

// Dropped without Commit, the target keeps its old content and no temporary file remains.
TEST(OverwriteFile, DroppedWithoutCommitLeavesTheOldFile) {
  TempDir dir;
  WriteFile(dir / "out", "old");
  {
    OverwriteFile f;
    ASSERT_EQ(f.Open((dir / "out").string()), 0);
    ASSERT_EQ(f.Write("half"), 0);
  }
  EXPECT_EQ(ReadFile(dir / "out"), "old");
  EXPECT_EQ(PartFilesIn(dir.path()), 0);
}

}  // namespace
}  // namespace tv::files
