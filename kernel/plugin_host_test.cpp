// The plug-in host with real shared libraries: the five plug-ins of this build and the test
// plug-ins of kernel/testplugins, loaded by the real kernel from a real configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "kernel/config.h"
#include "kernel/log.h"
#include "kernel/plugin_host.h"
#include "tests/support/harness.h"
#include "trelvane/short_string.h"

namespace tv::kernel {
namespace {

using test::RunKernel;
using test::RunResult;
using test::TempDir;
namespace fs = std::filesystem;

// "tp_alpha", for example, gives TV_TESTPLUGIN_DIR/tp_alpha.so.
std::string TestPlugin(const std::string& name) {
  return (fs::path(TV_TESTPLUGIN_DIR) / (name + ".so")).string();
}

// Settings that let folian and hatcher start.
std::string RepackDirs(const TempDir& dir) {
  // Each line ends in a newline, so callers can append more keys. The folders must exist before
  // the run: the test below creates them first.
  return "Folian.Repack.Directory " + (dir / "repack.f").string() + "\nHatcher.Repack.Directory " +
         (dir / "repack.h").string() + "\n";
}

std::vector<std::string> Lines(const std::string& text) {
  // getline splits on '\n', and a final newline adds no empty entry, so a record ending "ALPHA
  // 2\n" ends with "ALPHA 2".
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// With no Plugin keys, PluginsLoad falls back to the five defaults from the plugins folder. Each
// one must log a kernel.plugin.info line with service, name, author, version, system version and
// state.
TEST(PluginHost, FiveRealPluginsAnswerTheCommonCodes) {
  TempDir dir;
  fs::create_directories(dir / "repack.f");
  fs::create_directories(dir / "repack.h");
  test::WriteConfig(dir.path(), RepackDirs(dir));
  RunResult r = RunKernel(dir.path(), {"plugins"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  struct Want {
    const char* service;
    const char* name;
    const char* version;
  } want[] = {{"VIVU", "VIvU", "0.1"},
              {"FOLIAN", "FOLIAN", "0.1.3"},
              {"HATCHER", "HATCHER", "0.1.3"},
              {"POSTOR", "POSTOR", "0.1.3"},
              {"ROUTEX", "Routex", "0.1.1"}};
  std::vector<const test::RawLogLine*> info;
  for (const auto& l : r.log)
    if (l.id == "kernel.plugin.info") info.push_back(&l);
  // want is compared by index, so the info lines must come in the order the defaults are loaded.
  ASSERT_EQ(info.size(), 5u) << r.console;
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(info[i]->args.size(), 6u);
    EXPECT_EQ(info[i]->args[0], want[i].service);
    EXPECT_EQ(info[i]->args[1], want[i].name);
    EXPECT_FALSE(info[i]->args[2].empty());         // author
    EXPECT_EQ(info[i]->args[2], info[0]->args[2]);  // the same author text in all five
    EXPECT_EQ(info[i]->args[3], want[i].version);
    // All five report the same system version text, and LoadOne refuses a plug-in whose system
    // version differs from the kernel's.
    EXPECT_EQ(info[i]->args[4], "0.14.2");
    EXPECT_EQ(info[i]->args[5], "started");
    EXPECT_NE(r.console.find(want[i].name), std::string::npos);
  }
  // None of the installed files failed the owner, mode, ELF or folder checks.
  EXPECT_FALSE(r.Has("kernel.plugin.refused"));
}

// nm -D lists the dynamic symbols each installed plug-in defines, and SERVICE must be the only
// one.
TEST(PluginHost, RealPluginsExportOnlyService) {
  for (const char* name : {"vivu", "folian", "hatcher", "postor", "routex"}) {
    std::string path = (fs::path(TV_PLUGIN_DIR) / (std::string(name) + ".so")).string();
    std::string cmd = "nm -D --defined-only " + path;
    // The pipe is owned with pclose as deleter, so it is closed even when an ASSERT returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe.get()) != nullptr) {
      std::istringstream in(buf);
      std::string address, type, symbol;
      in >> address >> type >> symbol;
      // A line with two fields puts the symbol name in type, so it is taken from there.
      if (symbol.empty()) symbol = type;  // lines without an address
      symbols.push_back(symbol);
    }
    EXPECT_EQ(symbols, std::vector<std::string>{"SERVICE"}) << path;
  }
}

TEST(PluginHost, CodesInOrderAndStartUpAfterRequirements) {
  TempDir dir;
  // BETA requires ALPHA, so ALPHA starts first although BETA is named first.
  test::WriteConfig(dir.path(), "TestPlugin.Record " + (dir / "codes.txt").string() +
                                    "\nPlugin BETA " + TestPlugin("tp_beta") + "\nPlugin ALPHA " +
                                    TestPlugin("tp_alpha") + "\n");
  RunResult r = RunKernel(dir.path(), {"plugins"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  // At load, each plug-in gets 258, 3, 4, 5, 6 and 7, in the order of the Plugin keys. Start-up
  // then sends 1 to ALPHA before BETA, because BETA requires it. At unload, 2 goes out in reverse
  // start order, so BETA gets it before ALPHA.
  EXPECT_EQ(Lines(test::ReadFile(dir / "codes.txt")),
            (std::vector<std::string>{"BETA 258", "BETA 3", "BETA 4", "BETA 5", "BETA 6", "BETA 7",
                                      "ALPHA 258", "ALPHA 3", "ALPHA 4", "ALPHA 5", "ALPHA 6",
                                      "ALPHA 7", "ALPHA 1", "BETA 1", "BETA 2", "ALPHA 2"}));
}

// `check` asks the plug-ins for their keys (code 7) without starting them. One that does not know
// the code is named, and the keys under its name are left unchecked; every other key still is.
TEST(PluginHost, CheckNamesAPluginThatDoesNotTellItsKeys) {
  TempDir dir;
  test::WriteConfig(dir.path(), "TestPlugin.Record " + (dir / "codes.txt").string() +
                                    "\nPlugin ALPHA " + TestPlugin("tp_alpha") +
                                    "\nAlpha.Anything 1\nVivu.Enabled Yes\nBogus.Key 2\n");
  RunResult r = RunKernel(dir.path(), {"check"});
  // A check run that finds unknown keys ends with 78.
  EXPECT_EQ(r.exit_code, 78) << r.console;
  const test::RawLogLine* unknown = r.Find("config.plugin.keys.unknown");
  ASSERT_NE(unknown, nullptr) << r.console;
  // Only ALPHA is loaded, so it is the only plug-in that can be named.
  EXPECT_EQ(unknown->args, std::vector<std::string>{"ALPHA"});
  std::vector<std::string> flagged;
  // args[2] holds the key. Alpha.Anything is absent because keys under ALPHA's name are left
  // unchecked.
  for (const test::RawLogLine& l : r.log)
    if (l.id == "config.key.unknown" && l.args.size() > 2) flagged.push_back(l.args[2]);
  // Vivu is not loaded in this run, so its key is as unknown as any other.
  EXPECT_EQ(flagged, (std::vector<std::string>{"TestPlugin.Record", "Vivu.Enabled", "Bogus.Key"}));
  // Asked, never started.
  EXPECT_EQ(Lines(test::ReadFile(dir / "codes.txt")),
            (std::vector<std::string>{"ALPHA 258", "ALPHA 3", "ALPHA 4", "ALPHA 5", "ALPHA 6",
                                      "ALPHA 7"}));
}

// Each Plugin key is broken in one way, except ALPHA's. Every refusal is logged, and the run still
// ends with 0.
TEST(PluginHost, BrokenPluginsAreRefusedAndTheRunGoesOn) {
  TempDir dir;
  test::WriteFile(dir / "text.so", "this is not a shared library\n");
  fs::copy_file(TestPlugin("tp_alpha"), dir / "writable.so");
  // A valid library with group write added, so the refusal can only come from the mode check.
  fs::permissions(dir / "writable.so", fs::perms::group_write, fs::perm_options::add);
  test::WriteConfig(dir.path(),
                    "TestPlugin.Record " + (dir / "codes.txt").string() + "\nPlugin TEXT " +
                        (dir / "text.so").string() + "\nPlugin WRITABLE " +
                        (dir / "writable.so").string() + "\nPlugin MISSING " +
                        (dir / "missing.so").string() + "\nPlugin NOSERVICE " +
                        TestPlugin("tp_noservice") + "\nPlugin OLDVER " + TestPlugin("tp_oldver") +
                        "\nPlugin DISABLED " + TestPlugin("tp_disabled") + "\nPlugin NEEDY " +
                        TestPlugin("tp_needy") + "\nPlugin ALPHA " + TestPlugin("tp_alpha") + "\n");
  RunResult r = RunKernel(dir.path(), {"plugins"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  std::map<std::string, std::string> refused;
  for (const auto& l : r.log)
    if (l.id == "kernel.plugin.refused" && l.args.size() == 2) refused[l.args[0]] = l.args[1];
  // The refusal reasons are keyed by path, so a path that was never refused maps to an empty
  // string.
  EXPECT_EQ(refused[(dir / "text.so").string()], "not a shared library");
  EXPECT_EQ(refused[(dir / "writable.so").string()], "writable by other users");
  // The reason for a missing file is the system error text, so only its presence is checked.
  EXPECT_NE(refused[(dir / "missing.so").string()], "");
  EXPECT_EQ(refused[TestPlugin("tp_noservice")], "no SERVICE entry");
  EXPECT_NE(refused[TestPlugin("tp_oldver")].find("0.13"), std::string::npos);
  // The five refused are text, writable, missing, noservice and oldver. DISABLED and NEEDY do
  // load, but they fail at start-up instead.
  EXPECT_EQ(refused.size(), 5u);
  ASSERT_TRUE(r.Has("kernel.plugin.disabled"));
  EXPECT_EQ(r.Find("kernel.plugin.disabled")->args[0], "DISABLED");
  ASSERT_TRUE(r.Has("kernel.plugin.requires"));
  // NOSUCH names no loaded or built-in service, so NEEDY is marked as failed without ever being
  // sent 1.
  EXPECT_EQ(r.Find("kernel.plugin.requires")->args, (std::vector<std::string>{"NEEDY", "NOSUCH"}));
  // The refused version was never started; the disabled one got 1 and 2; the needy one neither.
  std::string codes = test::ReadFile(dir / "codes.txt");
  EXPECT_EQ(codes.find("OLDVER 1\n"), std::string::npos);
  EXPECT_NE(codes.find("DISABLED 1\n"), std::string::npos);
  EXPECT_EQ(codes.find("NEEDY 1\n"), std::string::npos);
  EXPECT_EQ(codes.find("NEEDY 2\n"), std::string::npos);
  // DISABLED and ALPHA are started in that order and stopped in reverse, so ALPHA's 1 and 2 come
  // next to each other.
  EXPECT_NE(codes.find("ALPHA 1\nALPHA 2\n"), std::string::npos) << codes;
  std::vector<std::string> shown;
  for (const auto& l : r.log)
    if (l.id == "kernel.plugin.info") shown.push_back(l.args[0] + " " + l.args[5]);
  // Refused files get no info line. Loaded plug-ins that failed to start show as disabled, for
  // either cause.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"DISABLED disabled", "NEEDY disabled", "ALPHA started"}));
}

// Runs in-process, without a kernel run. It loads the configuration, opens the raw log, calls
// srvExecute directly and reads the log back after unloading.
TEST(PluginHost, RoutingNestedCallsAndUnknownServices) {
  TempDir dir;
  fs::path cfg = test::WriteConfig(dir.path(), "Plugin ALPHA " + TestPlugin("tp_alpha") + "\n");
  std::string error;
  ASSERT_TRUE(ConfigLoad(cfg.string(), &error)) << error;
  LogOpen({"", (dir / "raw.log").string(), ""});
  PluginsLoad();
  auto call = [](const char* service, uint32_t code) {
    return srvExecute(ShortString(service).pas(), code, 0);
  };
  // Service names are folded with TrimText and UpperText before the lookup, as the next call shows
  // with blanks.
  EXPECT_EQ(call("alpha", 0x7002), 7002);  // service names ignore case
  EXPECT_EQ(call(" ALPHA ", 0x7002), 7002);
  EXPECT_EQ(call("ALPHA", 0x7001), 1000);  // its nested call into itself was refused: 0
  EXPECT_EQ(call("NOSUCH", 1), 0);
  // "NOSUCH" and "nosuch" fold to one key, so the unknown service is logged only for the first
  // call.
  EXPECT_EQ(call("nosuch", 2), 0);
  EXPECT_TRUE(ServiceAvailable("alpha"));
  // USER is a built-in service, so it is available without any plug-in.
  EXPECT_TRUE(ServiceAvailable("user"));
  EXPECT_FALSE(ServiceAvailable("nosuch"));
  PluginsUnload();
  LogClose();
  // Clears the configuration loaded above, so it does not reach later tests in this process.
  ConfigReset();
  std::vector<test::RawLogLine> log = test::ReadRawLog(dir / "raw.log");
  int unknown = 0, nested = 0;
  for (const auto& l : log) {
    unknown += l.id == "kernel.service.unknown";
    nested += l.id == "kernel.service.reentered";
  }
  EXPECT_EQ(unknown, 1);  // logged once per name
  // The single reentered line comes from the nested call made during 0x7001.
  EXPECT_EQ(nested, 1);
}

}  // namespace
}  // namespace tv::kernel
