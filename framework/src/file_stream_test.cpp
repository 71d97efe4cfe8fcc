/*
 * Tests FileStream against real files in a fresh TempDir per test, with paths built by PathIn. It
 * covers text records (the 0xFF marker, a length byte, then up to 255 bytes), the open modes and
 * their statuses, short reads at the end of a file, and block copying. The harness helpers write
 * and read files outside the stream, so the bytes on disk are checked on their own.
 */
#include "trelvane/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/harness.h"

namespace tv {
namespace {

std::string PathIn(const test::TempDir& dir, const char* name) {
  return (dir / name).string();
}

TEST(FileStream, TextRecords) {
  test::TempDir dir;
  const std::string name = PathIn(dir, "t.bin");
  {
    // The inner block ends the stream, closing its descriptor, before the file is read back.
    FileStream out(name, FileStream::kCreate);
    ASSERT_TRUE(out.ok());
    out.WriteText("");
    out.WriteText("Hello \x8F\x90");
    out.WriteText(std::string(300, 'x'));  // a length byte says at most 255
    EXPECT_TRUE(out.ok());
    // The empty record is 2 bytes, "Hello " plus two bytes is 8 + 2 = 10, and the 300-byte text is
    // cut to 255 + 2 = 257.
    EXPECT_EQ(out.Size(), 2 + 10 + 257);
  }
  // The empty record is FF 00, and the next record opens with FF and its length, 8.
  EXPECT_EQ(test::ReadFile(name).substr(0, 4), std::string("\xFF\x00\xFF\x08", 4));
  FileStream in(name, FileStream::kRead);
  EXPECT_EQ(in.ReadText(), "");
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.ReadText(), "Hello \x8F\x90");
  EXPECT_EQ(in.ReadText(), std::string(255, 'x'));
  EXPECT_TRUE(in.ok());
  // Read gets 0 bytes with status 0, so ReadText's check that one byte arrived fails and sets
  // kNoTextMarker.
  in.ReadText();  // at the end: no marker
  EXPECT_EQ(in.status(), FileStream::kNoTextMarker);
}

TEST(FileStream, TextRecordWithoutMarkerOrCutShort) {
  test::TempDir dir;
  const std::string name = PathIn(dir, "t.bin");
  // The first byte is not the marker; the record at offset 4 promises nine bytes but only three
  // follow.
  test::WriteFile(name, std::string("\x05"
                                    "abc\xFF\x09"
                                    "abc",
                                    8));
  FileStream in(name, FileStream::kRead);
  EXPECT_EQ(in.ReadText(), "");
  // Both failures give the code ReadText sets for a missing marker, checked here as its number.
  EXPECT_EQ(in.status(), -5);
  // A successful Seek resets the status to 0.
  in.Seek(4);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.ReadText(), "");  // nine bytes promised, three there
  EXPECT_EQ(in.status(), -5);
}

TEST(FileStream, OpenModes) {
  test::TempDir dir;
  const std::string missing = PathIn(dir, "missing");
  for (int32_t mode : {FileStream::kRead, FileStream::kWrite, FileStream::kReadWrite}) {
    FileStream s(missing, mode);
    EXPECT_EQ(s.status(), ENOENT) << mode;
  }
  {
    // A mode the constructor does not know opens nothing, so status stays 0 and fd is -1.
    FileStream s(missing, 3);
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(s.fd(), -1);
    s.Write("x", 1);  // nothing open: the operation fails with a status
    EXPECT_NE(s.status(), 0);
  }
  // Only kCreate adds O_CREAT, so none of the calls above made the file.
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string name = PathIn(dir, "f");
  test::WriteFile(name, "old contents");
  {
    FileStream s(name, FileStream::kWrite);
    // kWrite opens without O_TRUNC, so only the first three bytes are replaced.
    s.Write("NEW", 3);
    EXPECT_TRUE(s.ok());
  }
  EXPECT_EQ(test::ReadFile(name), "NEW contents");
  {
    FileStream s(name, FileStream::kReadWrite);
    s.Seek(3);
    // Truncate cuts at the current position, 3, leaving "NEW".
    s.Truncate();
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 3);
  }
  {
    FileStream s(name, FileStream::kCreate);  // empties it
    EXPECT_EQ(s.Size(), 0);
  }
  EXPECT_EQ(test::ReadFile(name), "");
  {
    FileStream s(name, FileStream::kRead);
    // The descriptor is read-only, so the write fails with EBADF.
    s.Write("x", 1);
    EXPECT_EQ(s.status(), EBADF);
    s.SetError(0, 0);
    EXPECT_TRUE(s.ok());
    s.SetError(7, 9);
    EXPECT_EQ(s.error_info(), 9);
  }
}

TEST(FileStream, ShortReadAtTheEndIsNotAnError) {
  test::TempDir dir;
  const std::string name = PathIn(dir, "f");
  test::WriteFile(name, "abc");
  FileStream s(name, FileStream::kRead);
  // The dots show that bytes past the end of the file stay untouched.
  char buffer[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  s.Read(buffer, sizeof buffer);
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.last_read(), 3u);
  EXPECT_EQ(std::string(buffer, 8), "abc.....");
}

TEST(FileStream, CopyFromInBlocks) {
  test::TempDir dir;
  std::string data;
  for (int i = 0; i < 2500; ++i) data += static_cast<char>(i * 7);
  test::WriteFile(PathIn(dir, "src"), data);
  struct Case {
    int64_t count;
    size_t copied;
  } cases[] = {{2500, 2500}, {1024, 1024}, {1500, 1500}, {0, 0}, {-3, 0}, {9000, 2500}};
  for (const Case& c : cases) {
    FileStream source(PathIn(dir, "src"), FileStream::kRead);
    // kCreate truncates the previous case's target.
    FileStream target(PathIn(dir, "dst"), FileStream::kCreate);
    target.CopyFrom(source, c.count);
    EXPECT_TRUE(source.ok() && target.ok()) << c.count;
    EXPECT_EQ(source.Position(), static_cast<int64_t>(c.copied)) << c.count;
    // Only bytes actually read reach the target, even when the source ends early.
    EXPECT_EQ(test::ReadFile(PathIn(dir, "dst")), data.substr(0, c.copied)) << c.count;
  }
}

}  // namespace
}  // namespace tv
