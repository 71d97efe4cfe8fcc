#include "kernel/services/macro_set.h"

#include <gtest/gtest.h>

namespace tv::kernel {
namespace {

MacroSet Sample() {
  MacroSet s;
  s.Add("@inbound", "/in");
  s.Add("@inboundslash", "/in/");
  s.Add("@subject", "Hello");
  s.Add("@empty", "");
  s.Add("@\xA0\xA1", "cyr");  // Cyrillic lower-case letters in the name
  return s;
}

TEST(MacroSet, Expansion) {
  MacroSet s = Sample();
  struct Case {
    const char* line;
    const char* want;
    bool empty_line;
  } cases[] = {
      {"copy @inboundslash@subject", "copy /in/Hello", false},
      {"@inbound/x", "/in/x", false},
      {"@INBOUNDSLASH and @Subject", "/in/ and Hello", false},
      {"\x80\x81 @\x80\x81", "\x80\x81 cyr", false},  // upper-case Cyrillic matches the name
      {"no macro here", "no macro here", false},
      {"", "", false},
      {"   ", "   ", false},         // blank without a macro: kept
      {"  @empty  ", "    ", true},  // only blanks remain after a macro: dropped
      {"@empty", "", true},
      {"@empty x", " x", false},
      {"@unknown", "@unknown", false},
  };
  for (const Case& c : cases) {
    MacroSet::Expansion e = s.Expand(c.line);
    EXPECT_EQ(e.line, c.want) << c.line;
    EXPECT_EQ(e.empty_line, c.empty_line) << c.line;
  }
}

TEST(MacroSet, TextIsNotExpandedAgainAndLinesAreCut) {
  MacroSet s;
  s.Add("@a", "@a@a");
  EXPECT_EQ(s.Expand("@a").line, "@a@a");
  s.Add("@long", std::string(200, 'x'));
  EXPECT_EQ(s.Expand("@long @long").line.size(), 255u);
}

TEST(MacroSet, ReplaceAndRemove) {
  MacroSet s = Sample();
  s.Add("@SUBJECT", "Bye");  // same name in another case replaces the text
  EXPECT_EQ(s.Expand("@subject").line, "Bye");
  EXPECT_TRUE(s.Remove("@InBoundSlash"));
  EXPECT_FALSE(s.Remove("@InBoundSlash"));
  EXPECT_EQ(s.Expand("@inboundslash").line, "/inslash");
}

}  // namespace
}  // namespace tv::kernel
