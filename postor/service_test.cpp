#include <gtest/gtest.h>

#include "postor/postor_codes.h"
#include "trelvane/kernel_api.h"

extern "C" int32_t SERVICE(uint32_t code, uintptr_t data);

namespace tv::postor {
namespace {

// The codes that need no kernel: versions, presence, and the answer to codes postor does not know.
TEST(PostorEntryTest, AnswersItsCodes) {
  struct Case {
    uint32_t code;
    int32_t want;
  };
  const Case cases[] = {{kSvcVersion, 0x10300}, {kSvcSystemVersion, 0xE0200},
                        {kCodePresence, 1},     {kCodeVersion, 0x10300},
                        {kSvcMessage256, -1},   {0x6221, -1},
                        {0x1003, -1},           {0x2000, -1}};
  for (const Case& c : cases) EXPECT_EQ(SERVICE(c.code, 0), c.want) << std::hex << c.code;
  // Posting before start-up writes nothing and reports that nothing could be created.
  EXPECT_EQ(SERVICE(kCodePost, 0), kResultCantCreate);
}

}  // namespace
}  // namespace tv::postor
