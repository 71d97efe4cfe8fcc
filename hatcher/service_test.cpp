// hatcher as the kernel meets it (tests/file_plugin_service_checks.h).
#include <gtest/gtest.h>

#include "tests/file_plugin_service_checks.h"

extern "C" int32_t SERVICE(uint32_t code, uintptr_t data);

namespace tv::test {
namespace {

TEST(HatcherService, TheKernelStartsItWithItsIdentity) {
  ExpectTheKernelStartsItWithItsIdentity("HATCHER", "Hatcher");
}

TEST(HatcherService, StartsThenIgnoresCodesOfOthers) {
  ExpectItStartsThenIgnoresCodesOfOthers(SERVICE, "HATCHER", "Hatcher");
}

}  // namespace
}  // namespace tv::test
