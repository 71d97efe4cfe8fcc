#include "vivu/matching.h"

#include <gtest/gtest.h>

#include "trelvane/short_string.h"
#include "trelvane/text.h"

namespace tv::vivu {
namespace {

// Every shape answered without the kernel must agree with the kernel's strMatch.
TEST(Pattern, AgreesWithStrMatch) {
  const char* patterns[] = {"",        "*",   "**",  "ABC",  "ABC*", "*ABC",        "*ABC*",
                            "**ABC**", "A*C", "?BC", "A?C*", "*B*",  "*\x01MSGID*", "SEEN-BY*",
                            "*A*B*C*", "***A"};
  const char* texts[] = {"",      "ABC",   "ABCD", "XABC",         "XABCX",           "AC",
                         "AB",    "ABABC", "A C",  "\x01MSGID: 1", "SEEN-BY: 5020/1", "CBA",
                         "AXBXC", "A"};
  for (const char* p : patterns) {
    Pattern pattern(p);
    for (const char* t : texts) {
      bool kernel = strMatch(ShortString(t).pas(), ShortString(p).pas()) != 0;
      EXPECT_EQ(pattern.Matches(std::string_view(t)), kernel)
          << "pattern [" << p << "] text [" << t << "]";
      EXPECT_EQ(pattern.Matches(ShortString(t).pas()), kernel);
    }
  }
}

TEST(Pattern, AbsentMatchesNothing) {
  EXPECT_FALSE(Pattern::Absent().Matches(std::string_view("")));
  EXPECT_FALSE(Pattern::Absent().Matches(std::string_view("x")));
}

PatternList Upper(std::initializer_list<const char*> items) {
  PatternList list;
  for (const char* i : items) list.emplace_back(UpperText(i));
  return list;
}

TEST(Criterion, ListsAndExceptions) {
  struct Case {
    const char* value;
    PatternList patterns, exceptions;
    bool holds;
  } cases[] = {
      {"anything", {}, Upper({"*"}), true},  // no patterns: the exceptions do not count
      {"Make Money Fast", Upper({"*money*"}), {}, true},
      {"Make Money Fast", Upper({"*money*"}), Upper({"*fast"}), false},
      {"Hello", Upper({"*money*"}), {}, false},
      // CP866 Cyrillic: a lower-case pattern matches an upper-case subject and back.
      {"\x8F\x90\x88\x82\x85\x92", Upper({"*\xe0\xa8\xa2*"}), {}, true},  // "ПРИВЕТ" / "рив"
      {"\xaf\xe0\xa8\xa2\xa5\xe2", Upper({"\x8f\x90\x88*"}), {}, true},  // "привет" / "ПРИ"
      {"\xaf\xe0\xa8\xa2\xa5\xe2", Upper({"*"}), Upper({"*\xa2\xa5*"}), false},  // "ве"
  };
  for (const Case& c : cases) {
    ShortString value(UpperText(c.value));
    EXPECT_EQ(CriterionHolds(value.pas(), c.patterns, c.exceptions), c.holds) << c.value;
  }
}

TEST(Criterion, AbsentPatternsAreSkipped) {
  PatternList patterns{Pattern::Absent()};
  ShortString v("X");
  EXPECT_FALSE(CriterionHolds(v.pas(), patterns, {}));
  patterns.emplace_back("X");
  EXPECT_TRUE(CriterionHolds(v.pas(), patterns, {Pattern::Absent()}));
}

TEST(Contains, EmptyBodyHoldsAndLinesAreSearched) {
  UpperLines none;
  EXPECT_TRUE(ContainsHolds(none, Upper({"*spam*"}), {}));

  TvHandle list = listCreate();
  for (const char* l : {"first line", "Buy cheap SPAM now", "\x01MSGID: 1"}) {
    ShortString s(l);
    listAdd(list, strNew(s.pas()));
  }
  listAdd(list, 0);  // a nil line reads as empty
  UpperLines text;
  text.Build(list);
  listFree(list);
  ASSERT_EQ(text.size(), 4u);
  EXPECT_EQ(FromPas(text.Line(1)), "BUY CHEAP SPAM NOW");
  EXPECT_EQ(text.Line(3)[0], 0);
  EXPECT_TRUE(ContainsHolds(text, Upper({"*spam*"}), {}));
  EXPECT_FALSE(ContainsHolds(text, Upper({"*spam*"}), Upper({"*cheap*"})));
  EXPECT_TRUE(ContainsHolds(text, Upper({""}), {}));  // the nil line is an empty text
  EXPECT_FALSE(ContainsHolds(text, Upper({"*eggs*"}), {}));
  EXPECT_TRUE(ContainsHolds(text, {}, {}));
}

// The search over the whole copy finds a literal only inside one line: not across the length
// byte between two lines, not in a length byte, and at both ends of a line.
TEST(Contains, MatchesStayWithinOneLine) {
  TvHandle list = listCreate();
  for (const char* l : {"xAB", "CDx", "\x01", "tail end"}) {
    ShortString s(l);
    listAdd(list, strNew(s.pas()));
  }
  UpperLines text;
  text.Build(list);
  listFree(list);
  struct Case {
    const char* pattern;
    bool holds;
  } cases[] = {
      {"*AB\003CD*", false},  {"*XAB*", true},    {"*CDX*", true},   {"*X\003C*", false},
      {"*\x01*", true},       {"*D END*", false}, {"*L END*", true}, {"*TAIL END*", true},
      {"*TAIL END!*", false}, {"*B*", true},      {"*Q*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainsHolds(text, {Pattern(c.pattern)}, {}), c.holds) << c.pattern;
    // The line-by-line test agrees.
    EXPECT_EQ(ContainsHolds(text, {Pattern(c.pattern)}, {Pattern::Absent()}), c.holds) << c.pattern;
  }
}

}  // namespace
}  // namespace tv::vivu
