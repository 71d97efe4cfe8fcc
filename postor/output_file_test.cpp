/*
 * Exercises OutputFile end to end: bytes go to a temporary file, appear under the final name only
 * after Commit(), and vanish if the object is destroyed uncommitted. The tests also cover rolling
 * back to an earlier offset after a flush, refusing to overwrite a file that took the final name
 * meanwhile, and failing to create in a missing folder. FileCount lets each test check how many
 * files the folder holds.
 */
#include "postor/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/harness.h"

namespace tv::postor {
namespace {

namespace fs = std::filesystem;

// Counts only regular files, so a temporary file left behind shows up here while subfolders do
// not.
size_t FileCount(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(OutputFileTest, VisibleUnderItsNameOnlyAfterCommit) {
  test::TempDir dir;
  std::string path = (dir / "a.pkt").string();
  int error = -1;
  auto f = OutputFile::Create(path, &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(error, 0);
  f->Write("abc");
  f->WriteNoNul(std::string_view("d\0e", 3));
  ASSERT_TRUE(f->Flush());
  // The name stays free even after a successful Flush(); only Commit() makes the file visible.
  EXPECT_FALSE(fs::exists(path));
  // 3 bytes from "abc" plus 3 from the 3-byte view give 6; the expected text below shows that
  // WriteNoNul wrote the embedded NUL as a blank.
  EXPECT_EQ(f->offset(), 6u);
  ASSERT_TRUE(f->Commit());
  EXPECT_EQ(test::ReadFile(path), "abcd e");
  EXPECT_EQ(FileCount(dir.path()), 1u);
  // Checks that the committed packet is readable by other users.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST(OutputFileTest, AbortAndRollBack) {
  test::TempDir dir;
  int error = 0;
  {
    auto f = OutputFile::Create((dir / "a.pkt").string(), &error);
    f->Write(std::string(200000, 'x'));  // past the buffer
  }
  // Leaving the scope without Commit() removes the temporary file too, even after 200000 bytes
  // forced writes to disk.
  EXPECT_EQ(FileCount(dir.path()), 0u);

  auto f = OutputFile::Create((dir / "b.pkt").string(), &error);
  f->Write("keep");
  ASSERT_TRUE(f->Flush());
  f->Write(std::string(100000, 'y'));
  // Offset 4 is the end of "keep", so the 100000 unflushed bytes are dropped and the next write
  // lands at offset 4.
  ASSERT_TRUE(f->RollBack(4));
  f->Write("!");
  ASSERT_TRUE(f->Commit());
  EXPECT_EQ(test::ReadFile(dir / "b.pkt"), "keep!");
}

TEST(OutputFileTest, NeverReplacesAFileThatTookTheName) {
  test::TempDir dir;
  int error = 0;
  auto f = OutputFile::Create((dir / "a.pkt").string(), &error);
  f->Write("mine");
  test::WriteFile(dir / "a.pkt", "theirs");
  // The rival file is written before Commit(), so Commit() fails with EEXIST and leaves "theirs"
  // in place.
  EXPECT_FALSE(f->Commit());
  EXPECT_EQ(f->error(), EEXIST);
  EXPECT_EQ(test::ReadFile(dir / "a.pkt"), "theirs");
  std::string kept = f->temp_path();
  f.reset();
  // "mine" was never flushed explicitly, yet the kept temporary file holds it in full.
  EXPECT_EQ(test::ReadFile(kept), "mine");  // complete, kept under the temporary name
}

TEST(OutputFileTest, CannotCreateInAMissingFolder) {
  test::TempDir dir;
  int error = 0;
  EXPECT_EQ(OutputFile::Create((dir / "none" / "a.pkt").string(), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace tv::postor
