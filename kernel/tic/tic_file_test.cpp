/*
 * Tests ParseTic, the Crc and Size parsers, IsSafeTicName and WriteTic. A table of inputs covers
 * line ends, keyword case, trimming, LDesc, the ^Z end, both limits and each required keyword.
 * Further tests check repeated keywords through a write and the number and name checks. A random
 * test checks that arbitrary bytes never give a kept line over the limit.
 */
#include "kernel/tic/tic_file.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tv::kernel {
namespace {

struct ParseCase {
  const char* name;
  std::string bytes;
  bool ok;
  const char* keyword;  // looked up with First when ok
  const char* value;    // what it must answer
  size_t lines;         // how many lines were kept when ok
};

// The smallest accepted .tic: the four keywords ParseTic requires, each ending CR LF; other cases
// append to it.
const std::string kBase = "Area NODE.FILES\r\nFile a.zip\r\nFrom 2:5020/1\r\nCrc 1A2B3C4D\r\n";

TEST(TicFile, ParseTable) {
  // In the limit cases, "Desc " plus 251 bytes makes exactly kMaxTicLine (256) and is kept, while
  // 252 bytes makes 257 and fails; "empty" fails because no required keyword is present.
  const std::vector<ParseCase> cases = {
      {"crlf", kBase, true, "file", "a.zip", 4},
      {"lf only", "Area X\nFile a\nFrom 1:1/1\nCrc 0\n", true, "Area", "X", 4},
      {"cr only", "Area X\rFile a\rFrom 1:1/1\rCrc 0", true, "Crc", "0", 4},
      {"keywords any case", "AREA X\nfile a\nFrOm 1:1/1\ncRC 0\n", true, "Area", "X", 4},
      {"blanks trimmed", "  Area   X  \nFile a\nFrom 1:1/1\nCrc 0\n", true, "AREA", "X", 4},
      {"ldesc keeps its art", kBase + "LDesc   /\\_/\\  \r\n", true, "ldesc", "  /\\_/\\  ", 5},
      {"unknown kept", kBase + "X-Thing value one\r\nApp Foo\r\n", true, "x-thing", "value one", 6},
      {"empty lines skipped", "\n\nArea X\n\n\nFile a\nFrom 1:1/1\nCrc 0\n", true, "File", "a", 4},
      {"ctrl-z ends",
       kBase + "\x1a"
               "garbage line\r\n",
       true, "Area", "NODE.FILES", 4},
      {"line of 256 bytes", kBase + "Desc " + std::string(251, 'd') + "\r\n", true, "Area",
       "NODE.FILES", 5},
      {"line of 257 bytes", kBase + "Desc " + std::string(252, 'd') + "\r\n", false, "", "", 0},
      {"too large", kBase + std::string(kMaxTicBytes, '\n'), false, "", "", 0},
      {"no area", "File a\nFrom 1:1/1\nCrc 0\n", false, "", "", 0},
      {"no file", "Area X\nFrom 1:1/1\nCrc 0\n", false, "", "", 0},
      {"no from", "Area X\nFile a\nCrc 0\n", false, "", "", 0},
      {"no crc", "Area X\nFile a\nFrom 1:1/1\n", false, "", "", 0},
      {"empty file value", "Area X\nFile\nFrom 1:1/1\nCrc 0\n", false, "", "", 0},
      {"empty", "", false, "", "", 0},
  };
  for (const ParseCase& c : cases) {
    TicFile tic;
    std::string error;
    bool ok = ParseTic(c.bytes, &tic, &error);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
    // Every refusal must come with a reason in error.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    // A case expected to parse that failed was already reported above; stopping here avoids
    // looking up lines that were never kept.
    if (!ok) continue;
    EXPECT_EQ(tic.lines.size(), c.lines) << c.name;
    const std::string* v = tic.First(c.keyword);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(*v, c.value) << c.name;
  }
}

TEST(TicFile, RepeatedKeywordsKeepTheirOrderAndWriteBackWithCrLf) {
  TicFile tic;
  std::string error;
  // The input ends its lines with LF, but it is written back with CR LF, and Seenby stays between
  // the two Path lines.
  ASSERT_TRUE(
      ParseTic(kBase + "Path 2:5020/1 1 a\nSeenby 2:5020/1\nPath 2:5020/2 2 b\n", &tic, &error))
      << error;
  EXPECT_EQ(tic.All("PATH"), (std::vector<std::string>{"2:5020/1 1 a", "2:5020/2 2 b"}));
  std::string out = WriteTic(tic.lines);
  EXPECT_EQ(out, kBase + "Path 2:5020/1 1 a\r\nSeenby 2:5020/1\r\nPath 2:5020/2 2 b\r\n");
}

TEST(TicFile, CrcSizeAndNames) {
  uint32_t crc = 0;
  EXPECT_TRUE(ParseTicCrc("AF083B2D", &crc));
  EXPECT_EQ(crc, 0xAF083B2Du);
  EXPECT_TRUE(ParseTicCrc("af083b2d", &crc));
  EXPECT_TRUE(ParseTicCrc("0", &crc));
  EXPECT_EQ(crc, 0u);
  // Refused: nothing, nine digits (more than 32 bits hold), a non-hex letter, a sign and a 0x
  // prefix.
  for (const char* bad : {"", "123456789", "12G4", "-1", "0x12"})
    EXPECT_FALSE(ParseTicCrc(bad, &crc)) << bad;
  uint64_t size = 0;
  EXPECT_TRUE(ParseTicSize("12345", &size));
  EXPECT_EQ(size, 12345u);
  // The last value has more digits than the largest uint64_t, so it must be refused.
  for (const char* bad : {"", "12a", "-5", "99999999999999999999"})
    EXPECT_FALSE(ParseTicSize(bad, &size)) << bad;
  for (const char* good : {"a.zip", "NODELIST.Z12", "long name with blanks.tar.gz", "nodelist.z*"})
    EXPECT_TRUE(IsSafeTicName(good)) << good;
  for (const std::string& bad :
       {std::string(""), std::string("."), std::string(".."), std::string("../x"),
        std::string("/etc/passwd"), std::string("a\\b"), std::string("c:x"),
        std::string("a\x01") + "b", std::string("a\x7f"), std::string(256, 'x')})
    EXPECT_FALSE(IsSafeTicName(bad)) << bad;
}

// Any bytes: an answer, never a crash; every kept line within the limit.
TEST(TicFile, AnyBytesAreSafe) {
  // A fixed seed makes every run try the same 2000 inputs.
  std::mt19937 rng(17);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 600, '\0');
    // About one byte in four is CR, LF, blank or tab, so the inputs split into many short lines.
    for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? "\r\n \t"[rng() % 4] : rng());
    // Every third input starts with kBase, so it carries the required keywords and can reach the
    // loop below.
    if (round % 3 == 0) bytes = kBase + bytes;
    TicFile tic;
    std::string error;
    if (!ParseTic(bytes, &tic, &error)) continue;
    for (const TicLine& l : tic.lines) {
      // Keyword and value both come from one line, which holds at most kMaxTicLine bytes.
      EXPECT_LE(l.keyword.size() + l.value.size(), kMaxTicLine);
    }
  }
}

}  // namespace
}  // namespace tv::kernel
