// The codes folian answers without touching the kernel.
#include <gtest/gtest.h>

#include "tests/file_plugins_support.h"

extern "C" int32_t SERVICE(uint32_t code, uintptr_t data);

namespace {

TEST(FolianService, CodesThatNeedNoKernel) {
  tv::test::ExpectCodesThatNeedNoKernel(SERVICE, 0x00010300);
}

}  // namespace
