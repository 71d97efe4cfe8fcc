/*
 * Checks that repeated writes append CR LF lines to one file, that an empty body still creates an
 * empty file, and that a failed open or write returns false with errno.
 */
#include "postor/text_writer.h"

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace tv::postor {
namespace {

TEST(TextWriterTest, AppendsOrCreates) {
  test::TempDir dir;
  std::string path = (dir / "news.txt").string();
  int error = 0;
  ASSERT_TRUE(WriteTextFile(path, VectorBody({"one", ""}), &error));
  ASSERT_TRUE(WriteTextFile(path, VectorBody({"two"}), &error));
  EXPECT_EQ(test::ReadFile(path), "one\r\n\r\ntwo\r\n");
  ASSERT_TRUE(WriteTextFile((dir / "empty.txt").string(), VectorBody({}), &error));
  EXPECT_EQ(test::ReadFile(dir / "empty.txt"), "");
}

TEST(TextWriterTest, FailsWhereNothingCanBeCreated) {
  test::TempDir dir;
  int error = 0;
  EXPECT_FALSE(WriteTextFile((dir / "missing" / "a.txt").string(), VectorBody({"x"}), &error));
  EXPECT_EQ(error, ENOENT);
  // /dev/full can be opened, but every write to it fails with ENOSPC.
  EXPECT_FALSE(WriteTextFile("/dev/full", VectorBody({"x"}), &error));
  EXPECT_EQ(error, ENOSPC);
}

}  // namespace
}  // namespace tv::postor
