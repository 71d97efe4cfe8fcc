// What folian and hatcher share as the kernel meets them: the real kernel loads the real plug-in,
// reads its identity and starts it; in the test's own process, the codes that are not the
// plug-in's change nothing. Each plug-in's service test calls these with its own names.
#ifndef TRELVANE_TESTS_FILE_PLUGIN_SERVICE_CHECKS_H_
#define TRELVANE_TESTS_FILE_PLUGIN_SERVICE_CHECKS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/log.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/postor_client.h"

namespace tv::test {

// `service` is the plug-in's name ("FOLIAN"), `keys` its key and variable prefix ("Folian").
inline std::string FilePluginConfig(const TempDir& dir, const std::string& service,
                                    const std::string& keys) {
  return "Plugin " + service + "\n" + keys + ".Repack.Directory " + (dir / "repack").string() +
         "\n";
}

// The version the kernel shows is the one the plug-in reports; a plug-in built for another
// system version would be refused instead of started.
inline void ExpectTheKernelStartsItWithItsIdentity(const std::string& service,
                                                   const std::string& keys) {
  TempDir dir;
  WriteConfig(dir.path(), FilePluginConfig(dir, service, keys));
  RunResult r = RunKernel(dir.path(), {"plugins"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(r.Has("kernel.plugin.refused")) << r.console;
  const RawLogLine* info = r.Find("kernel.plugin.info");
  ASSERT_NE(info, nullptr) << r.console;
  ASSERT_EQ(info->args.size(), 6u);
  EXPECT_EQ(info->args[0], service);
  EXPECT_EQ(info->args[1], service);
  EXPECT_EQ(info->args[3], "0.1.3");
  EXPECT_EQ(info->args[4], "0.14.2");
  EXPECT_EQ(info->args[5], "started");
  EXPECT_TRUE(fs::is_directory(dir / "repack"));
}

// `entry` is the plug-in's SERVICE, linked into the test program.
inline void ExpectItStartsThenIgnoresCodesOfOthers(int32_t (*entry)(uint32_t, uintptr_t),
                                                   const std::string& service,
                                                   const std::string& keys) {
  TempDir dir;
  kernelInit();
  std::string error;
  ASSERT_TRUE(kernel::ConfigLoad(
      WriteConfig(dir.path(), FilePluginConfig(dir, service, keys)).string(), &error))
      << error;
  kernel::LogOpen({"", (dir / "raw.log").string(), ""});
  ASSERT_EQ(entry(kSvcInit, 0), 1);
  EXPECT_EQ(k::VarGet(keys + ".Loaded"), "Yes");
  EXPECT_EQ(k::VarGet(keys + ".Info.Version"), "0.1.3");
  WriteFile(dir / "repack" / "kept.zip", "PK");
  const std::string log_before = ReadFile(dir / "raw.log");

  // Shut-down, the scan's broadcast, another plug-in's message, unknown codes: not ours.
  for (uint32_t code : {0u, uint32_t{kSvcDone}, 8u, uint32_t{kSvcMessage256},
                        uint32_t{kSvcScannedMessage}, uint32_t{postor::kCodePost}})
    EXPECT_EQ(entry(code, 0), -1) << "code " << code;
  EXPECT_EQ(entry(kSvcMessage257, 0), 1);
  EXPECT_EQ(ReadFile(dir / "raw.log"), log_before);
  EXPECT_EQ(FilesIn(dir / "repack"), std::vector<std::string>{"kept.zip"});
  EXPECT_EQ(k::VarGet(keys + ".Loaded"), "Yes");
  kernel::LogClose();
  kernel::ConfigReset();
}

}  // namespace tv::test

#endif  // TRELVANE_TESTS_FILE_PLUGIN_SERVICE_CHECKS_H_
