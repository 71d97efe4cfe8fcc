/*
 * Tests for the path helpers. The text functions are checked against literal expectations,
 * ExpandPath against the process's current directory, and the presence checks against a file made
 * in a temporary folder.
 */
#include "trelvane/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/harness.h"

namespace tv {
namespace {

TEST(PathText, Separators) {
  EXPECT_EQ(WithBackslash(""), "");
  EXPECT_EQ(WithBackslash("/files"), "/files/");
  EXPECT_EQ(WithBackslash("/files/"), "/files/");
  EXPECT_EQ(WithBackslash("/"), "/");
  EXPECT_EQ(WithoutBackslash(""), "");
  EXPECT_EQ(WithoutBackslash("/"), "/");
  EXPECT_EQ(WithoutBackslash("/files/"), "/files");
  EXPECT_EQ(WithoutBackslash("/files"), "/files");
  EXPECT_EQ(WithoutBackslash("a"), "a");
  // ':' is an ordinary character here.
  EXPECT_EQ(WithoutBackslash("C:"), "C:");
}

TEST(PathText, NameAndDirectoryParts) {
  const std::string long_name(70, 'n');
  // A 70-character name comes back cut to its first 64 characters.
  EXPECT_EQ(FileNamePart("/in/" + long_name), long_name.substr(0, 64));
  EXPECT_EQ(FileNamePart(long_name), long_name.substr(0, 64));
  EXPECT_EQ(FileNamePart("/files/a.zip"), "a.zip");
  // A trailing slash leaves an empty name part.
  EXPECT_EQ(FileNamePart("/files/"), "");
  EXPECT_EQ(FileNamePart("C:a.zip"), "C:a.zip");
  EXPECT_EQ(DirectoryPart("/files/a.zip"), "/files");
  EXPECT_EQ(DirectoryPart("/a"), "/");
  EXPECT_EQ(DirectoryPart("a.zip"), "");
  EXPECT_EQ(DirectoryPart("rel/a.zip"), "rel");
  EXPECT_EQ(DirectoryPart("/files/"), "/files");
}

TEST(PathText, Extensions) {
  size_t dot = 0;
  EXPECT_TRUE(FindExtensionDot("/a/b.zip", &dot));
  EXPECT_EQ(dot, 4u);
  EXPECT_FALSE(FindExtensionDot("/dir.x/file", &dot));
  EXPECT_FALSE(FindExtensionDot("file", &dot));
  EXPECT_EQ(ExtensionPart("/dir.x/file"), "");
  // The extension is cut to three characters, and for "archive.tar.gz" only the last dot counts.
  EXPECT_EQ(ExtensionPart("FILE.TEXT"), "TEX");
  EXPECT_EQ(ExtensionPart("archive.tar.gz"), "gz");
  EXPECT_EQ(ExtensionPart("file."), "");
  EXPECT_EQ(ReplaceExtension("FILE.ZIP", "RAR"), "FILE.RAR");
  EXPECT_EQ(ReplaceExtension("FILE", "TIC"), "FILE.TIC");
  EXPECT_EQ(ReplaceExtension("/dir.x/file", "tic"), "/dir.x/file.tic");
  // An empty replacement keeps the dot.
  EXPECT_EQ(ReplaceExtension("a.b.c", ""), "a.b.");
}

TEST(ExpandPath, AbsoluteAndLexical) {
  EXPECT_EQ(ExpandPath("/a/b/../c/./d"), "/a/c/d");
  // ".." at the root stays at the root.
  EXPECT_EQ(ExpandPath("/../.."), "/");
  EXPECT_EQ(ExpandPath("//a//b/"), "/a/b/");
  EXPECT_EQ(ExpandPath("/"), "/");
  const std::string cwd = std::filesystem::current_path().string();
  // When the current directory is the root, the joined path must not start with "//".
  EXPECT_EQ(ExpandPath("x/y"), (cwd == "/" ? "" : cwd) + "/x/y");
  // The empty path gives the current directory with no trailing slash.
  EXPECT_EQ(ExpandPath(""), cwd);
  EXPECT_EQ(ExpandPath("."), cwd);
}

TEST(Presence, DirectoriesAndRegularFiles) {
  test::TempDir dir;
  const std::string file = (dir / "f.txt").string();
  std::ofstream(file) << "x";
  const std::string folder = dir.path().string();
  EXPECT_TRUE(DirectoryPresent(folder));
  EXPECT_TRUE(DirectoryPresent(folder + "/"));
  EXPECT_FALSE(DirectoryPresent(file));
  EXPECT_FALSE(DirectoryPresent(folder + "/missing"));
  EXPECT_FALSE(DirectoryPresent(""));
  EXPECT_TRUE(FilePresent(file));
  EXPECT_FALSE(FilePresent(folder));
  EXPECT_FALSE(FilePresent(folder + "/missing"));
  // /dev/null exists but is a character device, not a regular file.
  EXPECT_FALSE(FilePresent("/dev/null"));
  // An embedded NUL makes the path absent rather than naming "f".
  EXPECT_FALSE(FilePresent(std::string("f\0x", 3)));
}

}  // namespace
}  // namespace tv
