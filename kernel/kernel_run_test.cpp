// kernelRun as the launcher drives it: options, commands, usage errors and exit codes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "kernel/kernel_state.h"
#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

using test::RunKernel;
using test::RunResult;
using test::TempDir;

// Every argument list in the table is a usage error: each must exit 64, name its problem in the
// console and print the usage line.
TEST(KernelRun, UsageErrorsAnswer64) {
  TempDir dir;  // no configuration at all: usage errors come first
  struct Case {
    // The command line after the program name; `says` is a fragment the console must hold, and it
    // also names the failing case when the exit code is wrong.
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no command"},
      {{"bogus"}, "unknown command bogus"},
      {{"plugin"}, "did you mean plugins"},
      {{"scna"}, "did you mean scan"},
      {{"-x", "help"}, "unknown option -x"},
      {{"-c"}, "-c needs"},
  };
  for (const Case& c : cases) {
    // All cases share one empty directory, and a missing configuration answers 78, so getting 64
    // shows that usage is checked before any configuration is looked for.
    RunResult r = RunKernel(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, 64) << c.says;
    EXPECT_NE(r.console.find(c.says), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("usage: trelvane"), std::string::npos) << r.console;
  }
}

TEST(KernelRun, HelpAndVersionNeedNoConfiguration) {
  TempDir dir;
  RunResult r = RunKernel(dir.path(), {"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, "trelvane 0.14.2\n");
  // The configuration named by -c does not exist, so help must print without reading it.
  r = RunKernel(dir.path(), {"-c", "/nonexistent.cfg", "help"});
  EXPECT_EQ(r.exit_code, 0);
  // Each command must appear in the help list indented by two blanks.
  for (const char* cmd : {"scan", "import", "post", "place", "hatch", "filter", "tree", "plugins"})
    EXPECT_NE(r.console.find(std::string("  ") + cmd), std::string::npos) << cmd;
}

TEST(KernelRun, ConfigurationErrorsAnswer78WithFileAndLine) {
  TempDir dir;
  RunResult r = RunKernel(dir.path(), {"plugins"});  // ./trelvane.cfg does not exist
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_NE(r.console.find("trelvane.cfg"), std::string::npos) << r.console;

  test::WriteFile(dir / "bad.cfg", "Address 2:5020/9999\nArea X\n");
  // -q is given, yet this configuration error must still reach the console.
  r = RunKernel(dir.path(), {"-q", "-c", (dir / "bad.cfg").string(), "plugins"});
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_NE(r.console.find((dir / "bad.cfg").string() + ":2: Area X without End"),
            std::string::npos)
      << r.console;
}

TEST(KernelRun, QuietRunsWriteNothingToTheConsoleButLog) {
  TempDir dir;
  test::WriteConfig(dir.path(),
                    "Plugin ALPHA " + std::string(TV_TESTPLUGIN_DIR) + "/tp_alpha.so\n");
  RunResult r = RunKernel(dir.path(), {"-q", "plugins"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, "");
  // ASSERT rather than EXPECT, so that Find is not dereferenced when the banner was never logged.
  ASSERT_TRUE(r.Has("kernel.banner"));
  EXPECT_EQ(r.Find("kernel.banner")->args.at(0), "trelvane 0.14.2");
  EXPECT_TRUE(r.Has("kernel.plugin.info"));
  std::string log = test::ReadFile(dir / "trelvane.log");
  EXPECT_NE(log.find("trelvane 0.14.2"), std::string::npos) << log;
}

TEST(KernelRun, ConfigurationFromTheEnvironment) {
  TempDir dir, elsewhere;
  test::WriteConfig(elsewhere.path(),
                    "Plugin ALPHA " + std::string(TV_TESTPLUGIN_DIR) + "/tp_alpha.so\n");
  // The directory the run uses has no trelvane.cfg, so success shows that the variable's
  // configuration was used.
  setenv("TRELVANE_CONFIG", (elsewhere / "trelvane.cfg").c_str(), 1);
  RunResult r = RunKernel(dir.path(), {"plugins"});
  // Unset before the checks, so that the variable does not reach later tests in the same process.
  unsetenv("TRELVANE_CONFIG");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(r.console.find("ALPHA-display"), std::string::npos) << r.console;
}

TEST(KernelRun, MarkedErrorEndsWith78) {
  // Both plug-ins mark a fatal error while they start. The one that then starts makes the run
  // fatal; the one that does not is left out, and its mark with it.
  struct Case {
    const char* plugin;
    const char* file;
    int exit_code;
    bool disabled;
  } cases[] = {{"MARKING", "tp_marking.so", 78, false}, {"REFUSING", "tp_refusing.so", 0, true}};
  for (const Case& c : cases) {
    // A fresh directory per case, so one plug-in's configuration and log do not reach the next.
    TempDir dir;
    test::WriteConfig(dir.path(), std::string("Plugin ") + c.plugin + " " + TV_TESTPLUGIN_DIR +
                                      "/" + c.file + "\n");
    RunResult r = RunKernel(dir.path(), {"plugins"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.plugin << "\n" << r.console;
    EXPECT_EQ(r.Has("kernel.error.marked"), !c.disabled) << c.plugin;
    EXPECT_EQ(r.Has("kernel.plugin.disabled"), c.disabled) << c.plugin;
  }
}

TEST(KernelRun, LanguageTextsAndMissingIdentifiers) {
  TempDir dir;
  test::WriteFile(dir / "my.lng", "; test language\nkernel.banner * BANNER %2 by %1\n");
  test::WriteFile(dir / "trelvane.cfg", "LogFile log.txt\nLanguage my.lng\nPlugin ALPHA " +
                                            std::string(TV_TESTPLUGIN_DIR) + "/tp_alpha.so\n");
  RunResult r = RunKernel(dir.path(), {"plugins"});
  EXPECT_EQ(r.exit_code, 0);
  std::string log = test::ReadFile(dir / "log.txt");  // relative to the configuration
  // %1 takes the banner's first argument, the version text, and %2 its second, so they come out in
  // the reverse order of the template.
  EXPECT_NE(log.find("BANNER trelvane plugins by trelvane 0.14.2"), std::string::npos) << log;
  // No text for kernel.plugin.loaded in my.lng: written with its arguments.
  EXPECT_NE(log.find("? "), std::string::npos);
  // An identifier without a text is written as the identifier, a colon and its arguments separated
  // by " | ".
  EXPECT_NE(log.find("kernel.plugin.loaded: ALPHA | ALPHA-display | 0.2.3 | "), std::string::npos)
      << log;
}

// The language file without a Language key: beside the kernel library in the build tree, in
// share/trelvane of an installed tree (the library in PREFIX/lib/trelvane).
TEST(KernelRun, DefaultLanguageFileBesideTheKernelElseInstalled) {
  struct Case {
    const char* name;
    bool beside;
    bool installed;
    const char* want;  // relative to the prefix
  } cases[] = {
      {"build tree", true, false, "lib/trelvane/english.lng"},
      {"both: the one beside wins", true, true, "lib/trelvane/english.lng"},
      {"installed tree", false, true, "share/trelvane/english.lng"},
      {"none: named where it was looked for", false, false, "lib/trelvane/english.lng"},
  };
  for (const Case& c : cases) {
    TempDir prefix;
    // Both folders exist in every case, so only which english.lng files are written decides the
    // answer.
    std::filesystem::create_directories(prefix / "lib/trelvane");
    std::filesystem::create_directories(prefix / "share/trelvane");
    if (c.beside) test::WriteFile(prefix / "lib/trelvane/english.lng", "");
    if (c.installed) test::WriteFile(prefix / "share/trelvane/english.lng", "");
    // The kernel folder given is PREFIX/lib/trelvane; with neither file present, the expected
    // answer is still the path beside it.
    EXPECT_EQ(DefaultLanguageFile((prefix / "lib/trelvane").string()), (prefix / c.want).string())
        << c.name;
  }
}

}  // namespace
}  // namespace tv::kernel
