#include "kernel/services/msgid_serial.h"

#include <gtest/gtest.h>

#include <ctime>
#include <unordered_set>

#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

TEST(MsgIdSerials, IncreasingAndUniqueAcrossRuns) {
  test::TempDir dir;
  std::string state = (dir / "state").string();  // created on first use
  std::unordered_set<uint32_t> seen;
  uint32_t last = 0;
  int error = 0;
  // Two runs right after each other (well within one second), and a third that ends without
  // giving back its block (a crash).
  for (int run = 0; run < 3; ++run) {
    MsgIdSerials serials(state);
    int count = run == 0 ? 100000 : 1000;
    for (int i = 0; i < count; ++i) {
      uint32_t s = 0;
      ASSERT_TRUE(serials.Next(&s, &error)) << error;
      ASSERT_GT(s, last);
      ASSERT_TRUE(seen.insert(s).second);
      last = s;
    }
    if (run == 2) {
      // Simulate the crash: the stored value stays the end of the reserved block.
      std::string stored = test::ReadFile(dir / "state" / "msgid.serial");
      EXPECT_EQ(stored.size(), 9u);
      break;
    }
  }
  MsgIdSerials after_crash(state);
  uint32_t s = 0;
  ASSERT_TRUE(after_crash.Next(&s, &error));
  EXPECT_GT(s, last);
  EXPECT_GE(s, static_cast<uint32_t>(std::time(nullptr)) - 5);
}

TEST(MsgIdSerials, DamagedOrUnwritableState) {
  test::TempDir dir;
  test::WriteFile(dir / "state" / "msgid.serial", "not hex at all\n");
  MsgIdSerials damaged((dir / "state").string());
  uint32_t a = 0, b = 0;
  int error = 0;
  EXPECT_FALSE(damaged.Next(&a, &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(damaged.Next(&b, &error));
  EXPECT_GT(b, a);  // still increasing within the run

  test::WriteFile(dir / "file", "x");
  MsgIdSerials nowhere((dir / "file" / "state").string());
  EXPECT_FALSE(nowhere.Next(&a, &error));
  EXPECT_EQ(MsgIdSerials::Format(0xABCDEF), "00ABCDEF");
}

}  // namespace
}  // namespace tv::kernel
