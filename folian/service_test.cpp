// folian as the kernel meets it: the real kernel loads the real plug-in, reads its identity and
// starts it; in this process, the codes that are not folian's own change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/log.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"

extern "C" int32_t SERVICE(uint32_t code, uintptr_t data);

namespace tv::test {
namespace {

std::string NodeConfig(const TempDir& dir) {
  return "Plugin FOLIAN\nFolian.Repack.Directory " + (dir / "repack").string() + "\n";
}

// The version the kernel shows is the one the plug-in reports; a plug-in built for another
// system version would be refused instead of started.
TEST(FolianService, TheKernelStartsItWithItsIdentity) {
  TempDir dir;
  WriteConfig(dir.path(), NodeConfig(dir));
  RunResult r = RunKernel(dir.path(), {"plugins"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(r.Has("kernel.plugin.refused")) << r.console;
  const RawLogLine* info = r.Find("kernel.plugin.info");
  ASSERT_NE(info, nullptr) << r.console;
  ASSERT_EQ(info->args.size(), 6u);
  EXPECT_EQ(info->args[0], "FOLIAN");
  EXPECT_EQ(info->args[1], "FOLIAN");
  EXPECT_EQ(info->args[3], "0.1.3");
  EXPECT_EQ(info->args[4], "0.14.2");
  EXPECT_EQ(info->args[5], "started");
  EXPECT_TRUE(fs::is_directory(dir / "repack"));
}

TEST(FolianService, StartsThenIgnoresCodesOfOthers) {
  TempDir dir;
  kernelInit();
  std::string error;
  ASSERT_TRUE(kernel::ConfigLoad(WriteConfig(dir.path(), NodeConfig(dir)).string(), &error))
      << error;
  kernel::LogOpen({"", (dir / "raw.log").string(), ""});
  ASSERT_EQ(SERVICE(kSvcInit, 0), 1);
  EXPECT_EQ(k::VarGet("Folian.Loaded"), "Yes");
  EXPECT_EQ(k::VarGet("Folian.Info.Version"), "0.1.3");
  WriteFile(dir / "repack" / "kept.zip", "PK");
  const std::string log_before = ReadFile(dir / "raw.log");

  // Shut-down, the scan's broadcast, another plug-in's message, unknown codes: not ours.
  for (uint32_t code : {0u, uint32_t{kSvcDone}, 7u, uint32_t{kSvcMessage256},
                        uint32_t{kSvcScannedMessage}, 0x6222u})
    EXPECT_EQ(SERVICE(code, 0), -1) << "code " << code;
  EXPECT_EQ(SERVICE(kSvcMessage257, 0), 1);
  EXPECT_EQ(ReadFile(dir / "raw.log"), log_before);
  EXPECT_EQ(FilesIn(dir / "repack"), std::vector<std::string>{"kept.zip"});
  EXPECT_EQ(k::VarGet("Folian.Loaded"), "Yes");
  kernel::LogClose();
  kernel::ConfigReset();
}

}  // namespace
}  // namespace tv::test
