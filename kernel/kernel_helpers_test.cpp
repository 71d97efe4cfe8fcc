// Variables, lists, handles and wildcard matching through the kernel's C operations.
#include <gtest/gtest.h>

#include <string>

#include "kernel/handle_table.h"
#include "kernel/kernel_text.h"
#include "kernel/str_match.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::kernel {
namespace {

using tv::ShortString;

// Each case goes through both WildMatch on std::string and the C operation strMatch on short
// strings, so the two must agree. '*' takes any run of bytes, including none; '?' takes exactly
// one byte; and case counts.
TEST(StrMatch, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    bool want;
  } cases[] = {
      {"", "", true},
      {"", "*", true},
      {"", "?", false},
      {"a", "", false},
      {"FIDO.DEV", "FIDO.*", true},
      {"FIDO.DEV", "fido.*", false},  // case-sensitive
      {"SU.GENERAL", "FIDO.*", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "*c", true},
      {"abcd", "*c", false},
      {"MAKE MONEY FAST", "*MONEY*", true},
      {"aaa", "a*a*a", true},
      {"aa", "a*a*a", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {"x*y", "x*y", true},
      {"abcabcabd", "*abd", true},
      {"ab", "*?*?*", true},
      {"a", "*?*?*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildMatch(c.text, c.pattern), c.want) << c.text << " vs " << c.pattern;
    EXPECT_EQ(strMatch(ShortString(c.text).pas(), ShortString(c.pattern).pas()) != 0, c.want)
        << c.text << " vs " << c.pattern;
  }
}

// A pattern with several stars against 255 'a' bytes and no 'b' must be rejected a thousand times
// over. Appending the 'b' must then make the same pattern match.
TEST(StrMatch, PathologicalPatternsStayFast) {
  std::string text(255, 'a');
  std::string pattern = "*a*a*a*a*a*b";
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(WildMatch(text, pattern));
  EXPECT_TRUE(WildMatch(text + "b", "*a*a*a*a*a*b"));
}

// Names are looked up regardless of case, while values keep their raw high bytes. An unset name
// reads as empty, and a 300-byte value reads back cut to 255 bytes.
TEST(Variables, NamesFoldCaseAndValuesKeepBytes) {
  k::VarSet("Post.Msg.From", "Ivan \x8F\xA5\xE2\xE0\xAE\xA2");
  EXPECT_EQ(k::VarGet("POST.MSG.FROM"), "Ivan \x8F\xA5\xE2\xE0\xAE\xA2");
  EXPECT_EQ(k::VarGet("post.msg.from"), "Ivan \x8F\xA5\xE2\xE0\xAE\xA2");
  EXPECT_EQ(k::VarGet("never.set"), "");
  std::string long_value(300, 'x');
  k::VarSet("long", long_value);
  EXPECT_EQ(k::VarGet("long").size(), 255u);
}

TEST(Variables, Booleans) {
  struct Case {
    const char* value;
    bool want;
  } cases[] = {{"Yes", true}, {"yes", true},   {"TRUE", true}, {"on", true},
               {"1", true},   {" Yes ", true}, {"No", false},  {"0", false},
               {"", false},   {"yess", false}, {"Off", false}};
  // Yes, true, on and 1 count as true in any case and with surrounding spaces. Anything else,
  // including an empty value or extra letters, counts as false.
  for (const Case& c : cases) {
    k::VarSet("flag", c.value);
    EXPECT_EQ(k::VarGetBool("flag"), c.want) << "'" << c.value << "'";
  }
}

TEST(Variables, PointerText) {
  // The text puts the low 16 bits first and the high 16 bits second, four hex digits each, so
  // 0x00C81234 becomes 1234:00C8. Parsing also accepts lower-case digits.
  EXPECT_EQ(PointerText(0x00C81234), "1234:00C8");
  uint32_t v = 0;
  ASSERT_TRUE(ParsePointerText("1234:00c8", &v));
  EXPECT_EQ(v, 0x00C81234u);
  TvHandle list = listCreate();
  k::VarSet("ptr", PointerText(list));
  EXPECT_EQ(k::VarGetPtr("ptr"), list);
  // Each of these texts lacks four hex digits on each side of a single colon, or carries trailing
  // bytes, so VarGetPtr answers 0.
  const char* bad[] = {"",           "1234",      "1234:00C",  "1234-00C8",
                       "12345:00C8", "XYZW:0000", "1234:00C8x"};
  for (const char* b : bad) {
    k::VarSet("ptr", b);
    EXPECT_EQ(k::VarGetPtr("ptr"), 0u) << b;
  }
  listFree(list);
}

TEST(Lists, OneBasedWithNilItemsAndStablePointers) {
  TvHandle list = listCreate();
  ASSERT_NE(list, 0u);
  listAdd(list, strNew(ShortString("one").pas()));
  listAdd(list, 0);  // nil
  listAdd(list, strNew(ShortString("three").pas()));
  ASSERT_EQ(listCount(list), 3);
  const uint8_t* three = listAt(list, 3);
  EXPECT_EQ(FromPas(listAt(list, 1)), "one");
  EXPECT_EQ(listAt(list, 2), nullptr);
  EXPECT_EQ(listAt(list, 0), nullptr);
  EXPECT_EQ(listAt(list, 4), nullptr);
  // After the insert at 1 the list holds four items, so index 5 appends at the end. Index 9 lies
  // beyond count+1 and is ignored.
  listInsert(list, strNew(ShortString("zero").pas()), 1);
  listInsert(list, strNew(ShortString("end").pas()), 5);
  listInsert(list, strNew(ShortString("nowhere").pas()), 9);  // out of range: dropped
  EXPECT_EQ(k::ListTexts(list), (std::vector<std::string>{"zero", "one", "", "three", "end"}));
  listDelete(list, 2);
  listDelete(list, 2);
  EXPECT_EQ(listAt(list, 2), three);  // the item kept its storage while others moved
  EXPECT_EQ(FromPas(three), "three");
  // Indexes 0 and 99 fall outside 1..count and change nothing; after the two deletes at 2, the
  // list holds zero, three and end.
  listDelete(list, 0);
  listDelete(list, 99);
  EXPECT_EQ(listCount(list), 3);
  listFree(list);
}

TEST(Handles, FreedAndForgedHandlesDoNothing) {
  TvHandle list = listCreate();
  listAdd(list, strNew(ShortString("x").pas()));
  listFree(list);
  // Besides the freed handle, the set tries 0, 1, all ones, the freed handle with one bit flipped,
  // and the handle one past it. Each list and configuration call must answer empty or do nothing
  // for every one of them.
  TvHandle forged[] = {list, 0, 1, 0xFFFFFFFFu, list ^ 0x00400000u, list + 1};
  for (TvHandle h : forged) {
    EXPECT_EQ(listCount(h), 0);
    EXPECT_EQ(listAt(h, 1), nullptr);
    listAdd(h, strNew(ShortString("y").pas()));
    listInsert(h, 0, 1);
    listDelete(h, 1);
    listFree(h);
    uint8_t out[256] = {7, 'g', 'a', 'r', 'b', 'a', 'g', 'e'};
    cfgBlockString(h, ShortString("Name").pas(), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(cfgBlockBool(h, ShortString("x").pas()), 0);
    EXPECT_EQ(recordOf(h), nullptr);
  }
  // A new list in the freed slot gets a new handle; the old one stays dead.
  TvHandle again = listCreate();
  EXPECT_NE(again, list);
  listAdd(again, strNew(ShortString("z").pas()));
  EXPECT_EQ(listCount(list), 0);
  EXPECT_EQ(listCount(again), 1);
  // A list handle is not a block handle, nor the other way round.
  EXPECT_EQ(HandleFind(again, HandleKind::kBlock), nullptr);
  listFree(again);
}

}  // namespace
}  // namespace tv::kernel
