/*
 * Table-driven tests pin down the exact results of the text helpers at their edges. They cover
 * number parsing and formatting, the colon-separated pointer form and its parser, and 255-byte
 * length-prefixed strings. They also cover padding, code page 866 upper-casing, word splitting,
 * trimming, bounded case-insensitive replacement, thousands separators and control-byte
 * flattening. Each failing expectation prints its input or case name. Failing-parse checks seed
 * the output with 7 and expect it unchanged, which shows that a rejected text writes nothing.
 */
#include "trelvane/text.h"

#include "trelvane/short_string.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Zero is both a real result and the answer for any text that is not wholly a number. Leading
// blanks pass but trailing ones do not. A sign may precede the '$' hex prefix. Hex wraps into 32
// bits, so "$FFFFFFFF" gives -1, yet nine hex digits give 0. Decimal outside the int32 range gives
// 0.
TEST(TextInt, ReadsWholeTextOrGivesZero) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"", 0},
      {"123", 123},
      {"  -7", -7},
      {"+42", 42},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$123456789", 0},
      {"$", 0},
      {"-", 0},
      {"123 ", 0},
      {"12a", 0},
      {" ", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"99999999999999999999", 0},
      {"-2147483648", INT32_MIN},
      {"1 2", 0},
      {"0x10", 0},
      {"--1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(NumberTexts, FixedForms) {
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(HexWord(0x00AB), "00AB");
  EXPECT_EQ(HexLong(0x00C81234), "00C81234");
  // The low 16 bits come first and the high 16 bits follow the colon, so 0x00C81234 becomes
  // "1234:00C8".
  EXPECT_EQ(PointerText(0x00001234), "1234:0000");
  EXPECT_EQ(PointerText(0x00C81234), "1234:00C8");
  // Shown cases: the top byte is the first number and the next byte the second. The third byte is
  // appended only when nonzero (0x00010000 gives "0.1"). The low byte never appears, as 0xFF0000FF
  // gives "255.0".
  EXPECT_EQ(VersionText(0x00010300), "0.1.3");
  EXPECT_EQ(VersionText(0x00010000), "0.1");
  EXPECT_EQ(VersionText(0x000E0200), "0.14.2");
  EXPECT_EQ(VersionText(0x00010100), "0.1.1");
  EXPECT_EQ(VersionText(0xFF0000FF), "255.0");
}

TEST(PointerText, RoundTripsAndRejectsOtherForms) {
  // All-ones and high-bit values must survive the text form unchanged.
  for (uint32_t v : {0u, 0x00C81234u, 0xFFFFFFFFu, 0x80000001u}) {
    uint32_t back = 1;
    ASSERT_TRUE(ParsePointerText(PointerText(v), &back));
    EXPECT_EQ(back, v);
  }
  uint32_t v = 7;
  // Only exactly four hex digits, a colon and four hex digits are accepted, with nothing after
  // them.
  for (const char* bad : {"", "1234", "1234-00C8", "1234:00C", "12G4:0000", "1234:00C8 "})
    EXPECT_FALSE(ParsePointerText(bad, &v)) << bad;
  EXPECT_EQ(v, 7u);
  // Lower-case hex is accepted, and the halves swap back: "abcd:ef01" gives 0xEF01ABCD.
  ASSERT_TRUE(ParsePointerText("abcd:ef01", &v));
  EXPECT_EQ(v, 0xEF01ABCDu);
}

TEST(ShortStringHelpers, CutAt255AndNullIsEmptyOrIgnored) {
  struct Case {
    const char* name;
    std::string text;
    std::string stored;
  } cases[] = {
      {"empty", "", ""},
      {"short", "Hello", "Hello"},
      {"exactly 255", std::string(255, 'x'), std::string(255, 'x')},
      {"cut at 255", std::string(300, 'y'), std::string(255, 'y')},
      {"NUL and CP866 bytes kept", std::string("a\0\x8D\xF1", 4), std::string("a\0\x8D\xF1", 4)},
  };
  // The buffer holds a length byte plus up to 255 bytes. Embedded NUL and high bytes survive
  // because the length, not a terminator, ends the text.
  for (const Case& c : cases) {
    uint8_t buf[256];
    ToPas(c.text, buf);
    EXPECT_EQ(PasView(buf), c.stored) << c.name;
    EXPECT_EQ(FromPas(buf), c.stored) << c.name;
  }
  // A null destination is allowed and writes nothing.
  ToPas("ignored", nullptr);  // a caller that wants no result
  EXPECT_TRUE(PasView(nullptr).empty());
  EXPECT_TRUE(FromPas(nullptr).empty());
}

TEST(Pad, FillsOnlyShortTexts) {
  EXPECT_EQ(PadLeftTo("7", '0', 2), "07");
  EXPECT_EQ(PadLeftTo("123", '0', 2), "123");
  EXPECT_EQ(PadRightTo("ab", '.', 4), "ab..");
  EXPECT_EQ(PadRightTo("abcd", '.', 2), "abcd");
  // Padding never grows a text past 255 bytes, even when a width of 1000 is asked for.
  EXPECT_EQ(PadLeftTo("", ' ', 1000).size(), 255u);
}

TEST(UpCase866, LatinAndCyrillicRanges) {
  // Every byte value is checked, so only the listed ranges may change. For example, 0xE5 maps to
  // 0x95 and 0x41 stays 0x41.
  for (int c = 0; c < 256; ++c) {
    uint8_t want = static_cast<uint8_t>(c);
    if (c >= 0x61 && c <= 0x7A) want = static_cast<uint8_t>(c - 0x20);
    if (c >= 0xA0 && c <= 0xAF) want = static_cast<uint8_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xEF) want = static_cast<uint8_t>(c - 0x50);
    if (c == 0xF1) want = 0xF0;
    EXPECT_EQ(UpCase866(static_cast<uint8_t>(c)), want) << c;
  }
  // "привет ё" in code page 866 -> "ПРИВЕТ Ё"; the length never changes.
  const std::string lower = "\xAF\xE0\xA8\xA2\xA5\xE2 \xF1z";
  const std::string upper = "\x8F\x90\x88\x82\x85\x92 \xF0Z";
  EXPECT_EQ(UpperText(lower), upper);
  std::string in_place = lower;
  UpperTextInPlace(in_place);
  EXPECT_EQ(in_place, upper);
}

// Leading and repeated delimiters never create empty words. Word numbers start at 1, and zero,
// negative or too-high numbers give "".
TEST(Words, RunsOfDelimitersOnlySeparate) {
  const CharSet comma(",");
  EXPECT_EQ(NthWord(1, ",,a,,b", comma), "a");
  EXPECT_EQ(NthWord(2, ",,a,,b", comma), "b");
  EXPECT_EQ(NthWord(3, ",,a,,b", comma), "");
  EXPECT_EQ(NthWord(0, ",,a,,b", comma), "");
  EXPECT_EQ(NthWord(-1, "a", comma), "");
  EXPECT_EQ(CountWords(",,a,,b", comma), 2);
  EXPECT_EQ(CountWords(",,,", comma), 0);
  EXPECT_EQ(CountWords("", comma), 0);
  const CharSet blanks_colons(" :");
  // Blanks and colons both split, and the double blank counts once. The words are 05, Feb, 01, 13,
  // 04, 59, so the fifth is "04".
  EXPECT_EQ(NthWord(5, "05 Feb 01  13:04:59", blanks_colons), "04");
  EXPECT_EQ(CountWords("05 Feb 01  13:04:59", blanks_colons), 6);
  // Every byte value can be a delimiter.
  EXPECT_EQ(NthWord(2,
                    std::string("a\xFF\xFF"
                                "b",
                                4),
                    CharSet("\xFF")),
            "b");
}

// Only spaces are removed; tabs stay.
TEST(Trim, BlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimLeadingBlanks("  a  "), "a  ");
  EXPECT_EQ(TrimLeadingBlanks(""), "");
}

// Numbers from outside (SEEN-BY entries, state files, .tic sizes): digits only, never overflowing.
TEST(ParseDecimal, DigitsUpToTheLimitAndNothingElse) {
  // The limit is inclusive, and signs, blanks and letters are all refused. The 20-digit cases
  // check overflow right at UINT64_MAX and one past it.
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 65535, true, 0},
      {"65535", 65535, true, 65535},
      {"65536", 65535, false, 0},
      {"", 65535, false, 0},
      {"-1", 65535, false, 0},
      {" 1", 65535, false, 0},
      {"12a", 65535, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"99999999999999999999999999999", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 7;
    EXPECT_EQ(ParseDecimal(c.text, c.max, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 7u) << c.text;
  }
}

// Zero returns the whole text. Asking past the last separator, or landing on a trailing one, gives
// "".
TEST(TextAfterNth, Cases) {
  EXPECT_EQ(TextAfterNth("a.b.c", 0, '.'), "a.b.c");
  EXPECT_EQ(TextAfterNth("a.b.c", 1, '.'), "b.c");
  EXPECT_EQ(TextAfterNth("a.b.c", 2, '.'), "c");
  EXPECT_EQ(TextAfterNth("a.b.c", 3, '.'), "");
  EXPECT_EQ(TextAfterNth("a.b.", 2, '.'), "");
}

// Matching ignores case, including Cyrillic in code page 866. An empty pattern leaves the text as
// is.
TEST(ReplaceAllText, CaseInsensitiveFromTheStartWithBound) {
  EXPECT_EQ(ReplaceAllText("Hello World", "o", "0"), "Hell0 W0rld");
  EXPECT_EQ(ReplaceAllText("@From @FROM", "@from", "Bob"), "Bob Bob");
  EXPECT_EQ(ReplaceAllText("\xAF\xE0\xA8", "\x8F\x90", "x"), "x\xA8");  // Cyrillic case folded
  EXPECT_EQ(ReplaceAllText("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAllText("aaa", "a", ""), "");
  // A replacement containing the text it replaces: 254 rounds, then it stops.
  EXPECT_EQ(ReplaceAllText("a", "a", "aa"), std::string(255, 'a'));
  // Each round adds one 'b' until the 255-byte cap, leaving "a" plus 254 of them.
  EXPECT_EQ(ReplaceAllText("ab", "b", "bb"), "a" + std::string(254, 'b'));
  std::string x = "xa";
  // The in-place form keeps the same cap: "xa" grows by one 'b' per round to 255 bytes.
  ReplaceAllTextInPlace(x, "a", "ab");
  EXPECT_EQ(x, "xa" + std::string(253, 'b'));
  EXPECT_EQ(x.size(), 255u);
  // A text over 255 bytes is cut even when nothing matches.
  EXPECT_EQ(ReplaceAllText(std::string(300, 'z'), "q", "r").size(), 255u);
}

TEST(WithThousands, CommaEveryThreeDigits) {
  struct Case {
    int64_t value;
    const char* want;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {-999, "-999"},
               {-1234, "-1,234"},
               {1234567, "1,234,567"},
               {-100000, "-100,000"},
               {INT64_MIN, "-9,223,372,036,854,775,808"}};
  // The most negative value formats in full, with its sign before the first group.
  for (const Case& c : cases) EXPECT_EQ(WithThousands(c.value), c.want) << c.value;
}

TEST(OneLineText, ControlBytesBecomeBlanks) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "Sysop", "Sysop"},
      {"empty", "", ""},
      {"line ends", "a\rAREA:X\nb", "a AREA:X b"},
      {"nul and soh", "x\0y\x01z"s, "x y z"},
      {"escape and delete", "\x1b[2J\x7f", " [2J "},
      {"last control and first printable", "\x1f\x20", "  "},
      {"cp866 bytes stay", "\x80\xAF\xE0\xFF", "\x80\xAF\xE0\xFF"},
  };
  // Each byte below 0x20 and each 0x7F becomes one blank, so CR and LF are replaced separately and
  // the length is kept. Bytes 0x80 and above pass untouched.
  for (const Case& c : cases) EXPECT_EQ(OneLineText(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace tv
