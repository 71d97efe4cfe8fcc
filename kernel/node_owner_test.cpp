/*
 * Checks DefaultConfigFile on installed kernels under several prefixes, including one reached
 * through "..", and on build-tree directories with and without a trailing slash.
 */
#include "kernel/node_owner.h"

#include <gtest/gtest.h>

namespace tv::kernel {
namespace {

TEST(DefaultConfigFile, InstalledUnderAPrefixOrInABuildTree) {
  struct Case {
    const char* kernel_dir;
    const char* config;
  } const cases[] = {
      {"/usr/lib/trelvane", "/etc/trelvane/trelvane.cfg"},
      {"/usr/bin/../lib/trelvane", "/etc/trelvane/trelvane.cfg"},
      {"/usr/local/lib/trelvane", "/usr/local/etc/trelvane/trelvane.cfg"},
      {"/opt/tv/lib/trelvane", "/opt/tv/etc/trelvane/trelvane.cfg"},
      {"/home/sysop/trelvane/build/lib", "trelvane.cfg"},
      {"/home/sysop/trelvane/build/lib/", "trelvane.cfg"},
  };
  // The kernel directory is streamed after a failure so that the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(DefaultConfigFile(c.kernel_dir), c.config) << c.kernel_dir;
}

}  // namespace
}  // namespace tv::kernel
