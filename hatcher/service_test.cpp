// The codes hatcher answers without touching the kernel.
#include <gtest/gtest.h>

#include "trelvane/kernel_api.h"

extern "C" int32_t SERVICE(uint32_t code, uintptr_t data);

namespace {

TEST(HatcherService, CodesThatNeedNoKernel) {
  struct Case {
    uint32_t code;
    int32_t want;
  } cases[] = {
      {0, -1},
      {kSvcDone, -1},
      {7, -1},
      {kSvcMessage256, -1},
      {0x1003, -1},
      {kSvcMessage257, 1},
      {kSvcVersion, 0x00010300},
      {kSvcSystemVersion, 0x000E0200},
  };
  for (const Case& c : cases) EXPECT_EQ(SERVICE(c.code, 0), c.want) << "code " << c.code;
}

}  // namespace
