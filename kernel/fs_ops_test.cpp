// dirMake, dirClean, dirCheck and execute.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel/kernel_state.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::kernel {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Checks that DirMake accepts a trailing slash and succeeds again on an existing folder, while a
// regular file in the way, a path beneath a file, or an empty path makes both DirMake and DirCheck
// answer false.
TEST(Dirs, MakeWithParentsAndCheck) {
  TempDir dir;
  fs::path deep = dir / "a" / "b" / "c";
  EXPECT_FALSE(k::DirCheck(deep.string()));
  EXPECT_TRUE(k::DirMake(deep.string() + "/"));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(k::DirMake(deep.string()));  // already there
  EXPECT_TRUE(k::DirCheck(deep.string()));
  EXPECT_TRUE(k::DirCheck(deep.string() + "/"));
  test::WriteFile(dir / "file", "x");
  EXPECT_FALSE(k::DirMake((dir / "file").string()));
  EXPECT_FALSE(k::DirMake((dir / "file" / "sub").string()));
  EXPECT_FALSE(k::DirCheck((dir / "file").string()));
  EXPECT_FALSE(k::DirMake(""));
  EXPECT_FALSE(k::DirCheck(""));
}

// Links to a folder, to a file and to nowhere are all removed themselves, so keep.txt outside
// keeps its content; an already empty folder cleans again to true, a missing one answers false.
TEST(Dirs, CleanNeverFollowsLinksOut) {
  TempDir dir;
  fs::path outside = dir / "outside";
  test::WriteFile(outside / "keep.txt", "precious");
  fs::path work = dir / "work";
  test::WriteFile(work / "a.txt", "a");
  test::WriteFile(work / "sub" / "deeper" / "b.txt", "b");
  fs::create_directory_symlink(outside, work / "link-to-dir");
  fs::create_directory_symlink(outside, work / "sub" / "link2");
  fs::create_symlink(outside / "keep.txt", work / "link-to-file");
  fs::create_symlink(dir / "nowhere", work / "dangling");
  EXPECT_TRUE(k::DirClean(work.string()));
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ(test::ReadFile(outside / "keep.txt"), "precious");
  EXPECT_TRUE(k::DirClean(work.string()));  // an empty folder stays clean
  EXPECT_FALSE(k::DirClean((dir / "missing").string()));
}

// The exit code FakeExecute hands back, set by a test before the call it expects.
int32_t g_last_exit = 0;
std::string g_last_command;
// Stands in for the launcher's execute callback: it remembers the command text FromPas gives and
// answers g_last_exit.
int32_t FakeExecute(const uint8_t* cmd) {
  g_last_command = FromPas(cmd);
  return g_last_exit;
}
// Answers 0x1E only for kConsoleGetAttr, so a test can see that value copied into restoreAttr.
uint8_t FakeConsole(uint8_t type, int32_t /*value*/, const uint8_t* /*text*/) {
  return type == kConsoleGetAttr ? 0x1E : 0;
}

// RunStateReset at the end drops the record set here, so later tests again see no launcher.
TEST(Execute, GoesThroughTheLauncherCallback) {
  EXPECT_EQ(k::Execute("true"), 127);  // no launcher record
  LauncherRecord record{FakeConsole, FakeExecute, 0, 0};
  tv::kernel::Run().record = &record;
  g_last_exit = 3;
  EXPECT_EQ(k::Execute("zip -j a.zip b"), 3);
  EXPECT_EQ(g_last_command, "zip -j a.zip b");
  RunStateReset();
}

// The -m option sets showMemory and takes restoreAttr from the console callback; a plain run
// leaves both 0.
TEST(KernelRunInProcess, MemoryOptionFillsTheRecordAndNothingStays) {
  kernelInit();
  LauncherRecord record{FakeConsole, FakeExecute, 0, 0};
  EXPECT_EQ(kernelRun(ShortString("trelvane -q -m version").pas(), &record), 0);
  EXPECT_EQ(record.showMemory, 1);
  EXPECT_EQ(record.restoreAttr, 0x1E);
  LauncherRecord plain{FakeConsole, FakeExecute, 0, 0};
  EXPECT_EQ(kernelRun(ShortString("trelvane version").pas(), &plain), 0);
  EXPECT_EQ(plain.showMemory, 0);
  EXPECT_EQ(tv::kernel::Run().record, nullptr);  // the run left no state behind
  EXPECT_EQ(kernelInhibit(), 0);
}

}  // namespace
}  // namespace tv::kernel
