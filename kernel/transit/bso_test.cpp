// Binkley-style outbound names, each case written from the naming rules by hand.
#include "kernel/transit/bso.h"

#include <gtest/gtest.h>

namespace tv::kernel {
namespace {

// Each expected path can be traced from the address in hex: node 2:104/36 gives net 0x0068 and
// node 0x0024, so "00680024". Point 45 (0x2d) adds a ".pnt" folder holding "0000002d". A zone
// other than the main zone suffixes the outbound folder with at least three lower-case hex digits,
// and with four once the zone passes 0xfff.
TEST(BsoNames, PathsOfAddresses) {
  const struct {
    const char* name;
    int main_zone;
    FtnAddress address;
    const char* base;
  } cases[] = {
      {"node in the main zone", 2, {2, 104, 36, 0}, "/o/out/00680024"},
      {"point in the main zone", 2, {2, 104, 36, 45}, "/o/out/00680024.pnt/0000002d"},
      {"other zone, 3 digits", 2, {3, 5020, 230, 0}, "/o/out.003/139c00e6"},
      {"zone 10 in lower-case hex", 2, {10, 1, 1, 0}, "/o/out.00a/00010001"},
      {"zone 0xfff still 3 digits", 2, {0xfff, 1, 2, 0}, "/o/out.fff/00010002"},
      {"zone above 0xfff, 4 digits", 2, {0x1000, 1, 2, 0}, "/o/out.1000/00010002"},
      {"point in another zone", 1, {2, 65535, 65535, 65535}, "/o/out.002/ffffffff.pnt/0000ffff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BsoBase("/o/out", c.main_zone, c.address), c.base) << c.name;
  // A trailing slash on the outbound folder still yields "/o/out.003" and not "/o/out/.003".
  EXPECT_EQ(ZoneOutbound("/o/out/", 2, 3), "/o/out.003");
}

// The normal flavour keeps "out" and "flo", and every other flavour puts its letter (c, h, d or i)
// in place of their first letter.
TEST(BsoNames, FlavourFiles) {
  const struct {
    Flavour flavour;
    const char* netmail;
    const char* flow;
  } cases[] = {
      {Flavour::kNormal, "b.out", "b.flo"},    {Flavour::kCrash, "b.cut", "b.clo"},
      {Flavour::kHold, "b.hut", "b.hlo"},      {Flavour::kDirect, "b.dut", "b.dlo"},
      {Flavour::kImmediate, "b.iut", "b.ilo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetmailFile("b", c.flavour), c.netmail) << FlavourName(c.flavour);
    EXPECT_EQ(FlowFile("b", c.flavour), c.flow) << FlavourName(c.flavour);
  }
  EXPECT_EQ(BusyFile("b"), "b.bsy");
}

// Going by these cases, the name is our net minus the link's net in the high 16 bits and our node
// minus the link's node in the low 16 bits, wrapping: 230 - 1 = 0xe5, 1 - 230 = 0xff1b and 5020 -
// 5030 = 0xfff6. For a point the node difference moves to the high half, with zero minus the point
// number below it: 0 - 7 = 0xfff9.
TEST(BsoNames, Bundles) {
  const struct {
    const char* name;
    FtnAddress ours, link;
    const char* base;
  } cases[] = {
      {"same net", {2, 5020, 230, 0}, {2, 5020, 1, 0}, "000000e5"},
      {"link above us wraps", {2, 5020, 1, 0}, {2, 5020, 230, 0}, "0000ff1b"},
      {"other net", {2, 5020, 230, 0}, {2, 5030, 230, 0}, "fff60000"},
      {"our point", {2, 5020, 230, 0}, {2, 5020, 230, 5}, "0000fffb"},
      {"point of another node", {2, 5020, 230, 0}, {2, 5020, 1, 7}, "00e5fff9"},
  };
  for (const auto& c : cases) EXPECT_EQ(BundleBaseName(c.ours, c.link), c.base) << c.name;

  // Index 0 is Sunday.
  const char* days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(WeekdayExtension(d), days[d]);
  // The last character comes from kBundleSequence: index 0 gives '0' and index 35, the last of its
  // 36 entries, gives 'z'.
  EXPECT_EQ(BundleFileName("000000e5", 3, 0), "000000e5.we0");
  EXPECT_EQ(BundleFileName("000000e5", 0, 35), "000000e5.suz");
  EXPECT_EQ(kBundleSequence.size(), 36u);
}

// The extension must be exactly a weekday (any case) followed by one character such as '9' or 'a',
// not '-'. The part before the dot must not be empty.
TEST(BsoNames, BundleNamesInTheInbound) {
  const struct {
    const char* name;
    bool bundle;
  } cases[] = {
      {"000000e5.we0", true},   {"0000FFFB.SUZ", true},  {"abc.Mo9", true},
      {"x.fra", true},          {"000000e5.pkt", false}, {"000000e5.we", false},
      {"000000e5.we0x", false}, {"000000e5.xx0", false}, {"000000e5.we-", false},
      {".mo0", false},          {"mo0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBundleName(c.name), c.bundle) << c.name;
}

}  // namespace
}  // namespace tv::kernel
