#include "kernel/decode/uue.h"

#include "gtest/gtest.h"

namespace tv::kernel {
namespace {

TEST(Uue, DecodesDataLines) {
  struct Case {
    const char* line;
    const char* bytes;
    bool ok;
  } cases[] = {
      {"#0V%T", "Cat", true},        // three bytes
      {"!80``", "a", true},          // one byte, backquote padding
      {"\"86(`", "ab", true},        // two bytes
      {"`", "", true},               // the closing zero-length line
      {"#0V%T extra", "Cat", true},  // characters past the groups are ignored
      {"#0V%", "", false},           // a group too short
      {"#0V\x7f"
       "T",
       "", false},  // outside the alphabet
      {"", "", false},
      {"hello world", "", false},  // 'h' is no length character
  };
  for (const Case& c : cases) {
    std::string out = "x";
    EXPECT_EQ(DecodeUueLine(c.line, &out), c.ok) << c.line;
    EXPECT_EQ(out, std::string("x") + (c.ok ? c.bytes : "")) << c.line;
  }
}

TEST(Uue, BeginAndEnd) {
  UueBegin b;
  ASSERT_TRUE(ParseUueBegin("begin 644 say.bin", &b));
  EXPECT_EQ(b.mode, 0644);
  EXPECT_EQ(b.name, "say.bin");
  ASSERT_TRUE(ParseUueBegin("begin 600   my file.zip  ", &b));
  EXPECT_EQ(b.name, "my file.zip");
  EXPECT_FALSE(ParseUueBegin("begin xyz file", &b));
  EXPECT_FALSE(ParseUueBegin("begin 644", &b));
  EXPECT_FALSE(ParseUueBegin("beginning 644 x", &b));
  EXPECT_TRUE(IsUueEnd("end"));
  EXPECT_TRUE(IsUueEnd("end  "));
  EXPECT_FALSE(IsUueEnd("ending"));
}

TEST(Uue, BsdSumMatchesSumR) {
  // `printf 'hello\n' | sum -r` prints 36979.
  EXPECT_EQ(BsdSum(0, "hello\n"), 36979);
}

TEST(Uue, PlainFileNames) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"readme.txt", "readme.txt"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"c:\\dos\\a.zip", "a.zip"},
      {"..", ""},
      {"a\x01"
       "b\x1b.txt",
       "ab.txt"},
      {"dir/", ""},
      {std::string(300, 'n'), std::string(255, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainFileName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tv::kernel
