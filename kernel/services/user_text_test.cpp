/*
 * Unit tests for the USER text functions. They check exact outputs for chosen inputs. For 8.3
 * names they also check the shape and repeatability of outputs on awkward inputs, using a separate
 * checker that does not call the code under test.
 */
#include "kernel/services/user_text.h"

#include <gtest/gtest.h>

#include <set>

namespace tv::kernel {
namespace {

TEST(UserText, UniqueTemplates) {
  EXPECT_EQ(FillUniqueTemplate("tic?????.tic", 0xABCDE), "ticABCDE.tic");
  EXPECT_EQ(FillUniqueTemplate("x??", 0x1234), "x34");
  EXPECT_EQ(FillUniqueTemplate("plain.pkt", 99), "plain.pkt");
  std::set<std::string> seen;
  // Three '?' hold exactly three hex digits, so counters 0 to 0xFFF map one-to-one onto 4096
  // different names.
  for (uint64_t i = 0; i < 4096; ++i) seen.insert(FillUniqueTemplate("???", i));
  EXPECT_EQ(seen.size(), 4096u);
}

// Covers the three control-line prefixes, a 0x01 prefix that hides a SEEN-BY from the second rule,
// and lines where a marker appears but does not start the line.
TEST(UserText, Invalidation) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"\x01MSGID: 2:5020/1 12345678", "@MSGID: 2:5020/1 12345678"},
      {"SEEN-BY: 5020/1 2", "SEEN+BY: 5020/1 2"},
      {"\x01SEEN-BY: 5020/1", "@SEEN-BY: 5020/1"},
      {"--- GoldED+", "-+- GoldED+"},
      {"---", "-+-"},
      {" * Origin: my node (2:5020/1)", " + Origin: my node (2:5020/1)"},
      {"text with SEEN-BY inside", "text with SEEN-BY inside"},
      {"-- two dashes", "-- two dashes"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InvalidateLine(c.in), c.want) << c.in;
}

// Splits at the first dot, so a second dot in the extension fails, and allows only A-Z, 0-9, '_'
// and '-' in base and extension.
bool Is83(const std::string& n) {
  size_t dot = n.find('.');
  std::string base = n.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string::npos) return false;
  for (char c : base + ext) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

TEST(UserText, Names83) {
  EXPECT_EQ(Name83("readme.txt"), "README.TXT");
  EXPECT_EQ(Name83("/files/in/FILE_ID.DIZ"), "FILE_ID.DIZ");
  EXPECT_EQ(Name83("NODELIST"), "NODELIST");
  // Each input either forces the CRC-tag path or sits at an edge of the kept-name path: an empty
  // name, a trailing or leading dot, several dots, a blank, bytes outside ASCII.
  const char* hard[] = {"RU.COMPUTERS.HARDWARE",
                        "very long file name.tar.gz",
                        "a b.c",
                        "\xA0\xA1\xA2.txt",
                        ".profile",
                        "",
                        "x.",
                        "archive.tar.gz"};
  for (const char* n : hard) {
    std::string got = Name83(n);
    EXPECT_TRUE(Is83(got)) << n << " -> " << got;
    EXPECT_EQ(Name83(n), got) << "deterministic";
  }
  // Both names share their first four characters, so only the CRC tag can tell them apart.
  EXPECT_NE(Name83("verylongname1.txt"), Name83("verylongname2.txt"));
}

TEST(UserText, FileNamesAndFlags) {
  // Only the part after the last '/' is kept, so the ".." parts vanish.
  EXPECT_EQ(SafeFileName("../../etc/passwd"), "passwd");
  EXPECT_EQ(SafeFileName("a b\x01.txt"), "a_b_.txt");
  EXPECT_EQ(SafeFileName(".."), "_");
  EXPECT_EQ(CountedFileName("readme.txt", "3"), "readme_3.txt");
  EXPECT_EQ(CountedFileName("readme", "12"), "readme_12");
  EXPECT_EQ(CleanSubject("  Re: hi\x01  "), "Re: hi");
  for (const char* ok : {"postor.flg", "x.flg", ".hidden"}) {
    EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  }
  // "..hidden" is refused by the ".." substring rule even though ".hidden" is accepted.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "x\ny", "..hidden"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tv::kernel
