/*
 * Checks how addresses are written and read. Addr2Str shows the all-zero address as unknown and
 * always prints the point, while Addr2StrShort drops the point. Str2Addr reads the parts by
 * position, and the conversions to and from the four-field array give back the same address.
 */
#include "trelvane/address.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Addr2Str, AllZeroIsUnknownAndPointAlwaysShown) {
  EXPECT_EQ(Addr2Str({0, 0, 0, 0}), "?:?/?.?");
  EXPECT_EQ(Addr2Str({0, 0, 0, 1}), "0:0/0.1");
  EXPECT_EQ(Addr2Str({2, 5020, 100, 0}), "2:5020/100.0");
  EXPECT_EQ(Addr2Str({-1, 5020, 100, 7}), "-1:5020/100.7");
  EXPECT_EQ(Addr2StrShort({0, 0, 0, 0}), "0:0/0");
  EXPECT_EQ(Addr2StrShort({2, 5020, 100, 9}), "2:5020/100");
}

TEST(Str2Addr, Positional) {
  struct Case {
    const char* text;
    FtnAddress want;
  } cases[] = {
      {"2:5020/100.1", {2, 5020, 100, 1}},
      {"  2:5020/100.1@fidonet  ", {2, 5020, 100, 1}},
      {"2:5020/100.1 trailing words", {2, 5020, 100, 1}},
      {"2:5020/100", {2, 5020, 100, 0}},
      {"5020/100", {5020, 100, 0, 0}},
      {"?:?/?.?", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"2::5020//100", {2, 5020, 100, 0}},
      {"2:x/100.1", {2, 0, 100, 1}},
  };
  // Each failure prints its input. "5020/100" shows the positional rule, with net 5020 landing in
  // zone. Doubled separators count as one, "x" reads as 0, and a domain or trailing words are
  // dropped.
  for (const Case& c : cases) EXPECT_EQ(Str2Addr(c.text), c.want) << '"' << c.text << '"';
}

TEST(Address, FieldsRoundTrip) {
  int32_t fields[4] = {0, 0, 0, 0};
  AddrToFields({2, 5020, 100, 3}, fields);
  EXPECT_EQ(fields[1], 5020);
  EXPECT_EQ(AddrFromFields(fields), (FtnAddress{2, 5020, 100, 3}));
}

}  // namespace
}  // namespace tv
