// `trelvane check` and `trelvane config` through the real program with the real plug-ins: typos
// named with file, line and the nearest key, values of the wrong type, missing folders, named
// blocks that do not exist; the effective configuration with passwords hidden.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::RawLogLine;
using test::RunResult;
using test::TempDir;

// The lines BaseConfig writes before the extra text: the first line of `extra` is this plus one.
constexpr int kBaseLines = 5;

std::string Join(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " | ") + a;
  return out;
}

std::string Dump(const RunResult& r) {
  std::string out = "console:\n" + r.console + "raw log:\n";
  for (const RawLogLine& l : r.log) out += l.id + ": " + Join(l.args) + "\n";
  return out;
}

bool HasLine(const RunResult& r, const std::string& id, const std::vector<std::string>& args) {
  for (const RawLogLine& l : r.log)
    if (l.id == id && l.args == args) return true;
  return false;
}

TEST(ConfigCheck, FindingsNameFileLineKeyAndSuggestion) {
  struct Case {
    const char* name;
    std::string extra;  // appended to the base configuration
    int line;           // line of `extra` (1-based) the finding is about
    const char* id;
    std::vector<std::string> args;  // after file and line
  };
  const std::string missing = "/nonexistent-trelvane-check/inbound";
  // A Jam base is a prefix of files: the folder it lies in is what must be a folder.
  const std::string readme = (fs::path(TV_SOURCE_DIR) / "README.md").string();
  const std::vector<Case> cases = {
      {"global typo",
       "Adress 2:5020/1\n",
       1,
       "config.key.misspelt",
       {"Adress", "Address", "top level"}},
      {"global typo, case differs",
       "INBUND /tmp\n",
       1,
       "config.key.misspelt",
       {"INBUND", "Inbound", "top level"}},
      {"swapped letters in an area",
       "Area FIDO.DEV\n  Type Jam\n  Paht base/fido.dev\nEnd\n",
       3,
       "config.key.misspelt",
       {"Paht", "Path", "Area FIDO.DEV"}},
      {"area without a base",
       "Area FIDO.DEV\n  Type Jam\nEnd\n",
       1,
       "config.area.no.path",
       {"FIDO.DEV"}},
      {"a plug-in's key misspelt",
       "Vivu.Enabeld Yes\n",
       1,
       "config.key.misspelt",
       {"Vivu.Enabeld", "Vivu.Enabled", "top level"}},
      {"a link key at the top level",
       "Bundle.Size 10\n",
       1,
       "config.key.unknown",
       {"Bundle.Size", "top level"}},
      {"nothing near", "Frobnicate 1\n", 1, "config.key.unknown", {"Frobnicate", "top level"}},
      {"address that is none",
       "Address 2:5020\n",
       1,
       "config.value.bad",
       {"Address", "2:5020", "address", "top level"}},
      {"boolean that is none",
       "Exec.Quiet Maybe\n",
       1,
       "config.value.bad",
       {"Exec.Quiet", "Maybe", "bool", "top level"}},
      {"a plug-in's number",
       "Postor.Max.Message.Size lots\n",
       1,
       "config.value.bad",
       {"Postor.Max.Message.Size", "lots", "number", "top level"}},
      {"a link's number",
       "Link 2:5020/1\n  Password x\n  Packet.Size 1O\nEnd\n",
       3,
       "config.value.bad",
       {"Packet.Size", "1O", "number", "Link 2:5020/1"}},
      {"an area's purge days",
       "Area FIDO.DEV\n  Type Jam\n  Path base/fido.dev\n  Purge.Days ninety\nEnd\n",
       4,
       "config.value.bad",
       {"Purge.Days", "ninety", "number", "Area FIDO.DEV"}},
      {"purge by the date written, globally",
       "Purge.Written Sometimes\n",
       1,
       "config.value.bad",
       {"Purge.Written", "Sometimes", "bool", "top level"}},
      {"a link named by no address",
       "Link uplink\n  Password x\nEnd\n",
       1,
       "config.value.bad",
       {"Link", "uplink", "address", "Link uplink"}},
      {"an area's link",
       "Area A\n  Links 2:5020/1 2:5020\nEnd\n",
       2,
       "config.value.bad",
       {"Links", "2:5020", "address", "Area A"}},
      {"rule block not defined",
       "Area FIDO.DEV\n  Type Jam\n  Path base/fido.dev\n  Vivu.Extended NO.SUCH\nEnd\n",
       4,
       "config.block.undefined",
       {"Vivu.Extended", "NO.SUCH", "Block", "Area FIDO.DEV"}},
      {"packer not defined",
       "Link 2:5020/1\n  Password x\n  Packer RAR\nEnd\n",
       3,
       "config.block.undefined",
       {"Packer", "RAR", "Archiver", "Link 2:5020/1"}},
      {"inbound missing",
       "Inbound " + missing + "\n",
       1,
       "config.path.missing",
       {"Inbound", missing}},
      {"route through an unknown word",
       "Link 2:5020/1\n  Password x\nEnd\nRoute hub 2:*\n",
       4,
       "config.route.bad.via",
       {"hub"}},
      {"route without a pattern",
       "Link 2:5020/1\n  Password x\nEnd\nRoute 2:5020/1\n",
       4,
       "config.route.no.pattern",
       {"2:5020/1"}},
      {"uplink that is no link",
       "Link 2:5020/1\n  Password x\nEnd\nAreafix.Uplink 2:5020/7\n",
       4,
       "config.uplink.no.link",
       {"2:5020/7"}},
      {"an area's link that is no Link",
       "Link 2:5020/1\n  Password x\nEnd\nArea A\n  Type Msg\n  Path base/a\n"
       "  Links 2:5020/1 2:5020/7\nEnd\n",
       7,
       "config.area.link.undefined",
       {"2:5020/7", "A"}},
      {"an area with links but no base",
       "Link 2:5020/1\n  Password x\nEnd\nArea A\n  Links 2:5020/1\nEnd\n",
       4,
       "config.area.no.type",
       {"A"}},
      {"one folder for our own mail and a session's",
       "Inbound /tmp\nLocalInbound /tmp/\n",
       2,
       "config.inbound.shared",
       {"LocalInbound", "/tmp/", "Inbound"}},
      {"a post default misspelt",
       "Post.Msg.Form 2:5020/9999,Sysop\n",
       1,
       "config.key.misspelt",
       {"Post.Msg.Form", "Post.Msg.From", "top level"}},
      {"a Jam base in a folder that is a file",
       "Area A\n  Type jam\n  Path " + readme + "/a\nEnd\n",
       3,
       "config.path.unwritable",
       {"Path", readme, "not a folder"}},
      {"a Squish base in a folder that is a file",
       "Area A\n  Type Squish\n  Path " + readme + "/a\nEnd\n",
       3,
       "config.path.unwritable",
       {"Path", readme, "not a folder"}},
      {"a base type that is none",
       "Area A\n  Type Hudson\n  Path base/a\nEnd\n",
       2,
       "config.value.bad",
       {"Type", "Hudson", "basetype", "Area A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path cfg = test::WriteConfig(dir.path(), c.extra);
    RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "check"});
    EXPECT_EQ(r.exit_code, 78) << Dump(r);
    std::vector<std::string> want = {cfg.string(), std::to_string(kBaseLines + c.line)};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_TRUE(HasLine(r, c.id, want)) << "wanted " << c.id << ": " << Join(want) << "\n"
                                        << Dump(r);
    EXPECT_TRUE(r.Has("config.check.done")) << Dump(r);
  }
}

// The finding is shown the way the parser shows a syntax error: the line, and a caret under the
// key (or the value); a key in an included file is reported at that file's line.
TEST(ConfigCheck, CaretUnderThePlaceInAnIncludedFile) {
  TempDir dir;
  test::WriteFile(dir / "conf" / "areas.cfg",
                  "# areas\nArea FIDO.DEV\n  Type Jam\n  Paht base/fido.dev\nEnd\n");
  fs::path cfg = test::WriteConfig(dir.path(), "Include conf/areas.cfg\nExec.Quiet Maybe\n");
  RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "check"});
  EXPECT_EQ(r.exit_code, 78) << Dump(r);
  EXPECT_TRUE(
      HasLine(r, "config.key.misspelt",
              {(dir / "conf" / "areas.cfg").string(), "4", "Paht", "Path", "Area FIDO.DEV"}))
      << Dump(r);
  EXPECT_NE(r.console.find("\n  Paht base/fido.dev\n  ^\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("\nExec.Quiet Maybe\n           ^\n"), std::string::npos) << r.console;
}

// A node needs an address of its own: nothing it writes could say where it comes from.
TEST(ConfigCheck, NodeWithoutAddress) {
  TempDir dir;
  std::string cfg = test::BaseConfig(dir.path(), "");
  cfg.erase(cfg.find("Address "), cfg.find('\n', cfg.find("Address ")) - cfg.find("Address ") + 1);
  test::WriteFile(dir / "trelvane.cfg", cfg);
  RunResult r = test::RunProgram(dir.path(), {"-c", (dir / "trelvane.cfg").string(), "check"});
  EXPECT_EQ(r.exit_code, 78) << Dump(r);
  EXPECT_TRUE(HasLine(r, "config.no.address", {(dir / "trelvane.cfg").string(), "0"})) << Dump(r);
}

// Every key the code reads by name is known to `check`: each key named in a read of the kernel
// or a plug-in is written at the top level and in a block of each kind, and at least one of its
// places must not be called unknown.
TEST(ConfigCheck, EveryKeyTheCodeReadsIsKnown) {
  const std::regex read(
      R"re(\b(?:BlockValues?|GlobalValues?|KernelKey|CfgGet(?:String|Int|Bool|Values|List))\s*\(\s*(?:[^,()"]*,\s*)?"([^"]+)"\s*\))re");
  std::set<std::string> keys;
  for (const char* folder :
       {"kernel", "vivu", "routex", "postor", "folian", "hatcher", "framework"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(TV_SOURCE_DIR) / folder)) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.ends_with("_test.cpp") ||
          (!name.ends_with(".cpp") && !name.ends_with(".h")))
        continue;
      std::string text = test::ReadFile(e.path());
      for (auto m = std::sregex_iterator(text.begin(), text.end(), read);
           m != std::sregex_iterator(); ++m)
        keys.insert((*m)[1].str());
    }
  }
  ASSERT_GT(keys.size(), 30u);  // the pattern finds the reads at all
  keys.erase("Plugin");         // written below with values that load the plug-ins as by default
  std::string text = "Plugin VIVU\nPlugin FOLIAN\nPlugin HATCHER\nPlugin POSTOR\nPlugin ROUTEX\n";
  for (const std::string& key : keys) text += key + " x\n";
  for (const char* block : {"Area A", "Link 2:5020/1", "Block B", "Archiver R"}) {
    text += std::string(block) + "\n";
    for (const std::string& key : keys) text += "  " + key + " x\n";
    text += "End\n";
  }
  TempDir dir;
  fs::path cfg = test::WriteConfig(dir.path(), text);
  RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "check"});
  ASSERT_TRUE(r.Has("config.check.done")) << Dump(r);
  std::map<std::string, int> unknown_places;
  for (const RawLogLine& l : r.log)
    if ((l.id == "config.key.unknown" || l.id == "config.key.misspelt") && l.args.size() > 2)
      ++unknown_places[l.args[2]];
  for (const std::string& key : keys)
    EXPECT_LT(unknown_places[key], 5) << key << " is read but unknown";
}

// Warnings are shown but do not fail the check; the example node passes as shipped.
TEST(ConfigCheck, CleanConfigurationsPass) {
  {
    TempDir dir;
    fs::path cfg = test::WriteConfig(dir.path(), "Link 2:5020/1\nEnd\n");
    RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "check"});
    EXPECT_EQ(r.exit_code, 0) << Dump(r);
    EXPECT_TRUE(HasLine(r, "config.link.no.password", {cfg.string(), "6", "2:5020/1"})) << Dump(r);
    EXPECT_TRUE(HasLine(r, "config.check.done", {"0", "1", cfg.string()})) << Dump(r);
  }
  {
    // The example node runs in its own folder, as examples/run.sh starts it.
    TempDir dir;
    fs::copy(fs::path(TV_SOURCE_DIR) / "examples", dir.path(), fs::copy_options::recursive);
    RunResult r = test::RunProgram(dir.path(), {"-c", (dir / "trelvane.cfg").string(), "check"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(r.console.find("unknown key"), std::string::npos) << r.console;
  }
}

// A link of a file echo without Tic.Password is warned about, at the area; a link with one is not.
TEST(ConfigCheck, FileEchoLinkWithoutTicPasswordIsWarned) {
  TempDir dir;
  fs::path cfg =
      test::WriteConfig(dir.path(),
                        "Link 2:5020/1\n  Password p1\n  Tic.Password t1\nEnd\n"
                        "Link 2:5020/2\n  Password p2\nEnd\n"
                        "Area NODE.FILES\n  FileEcho Yes\n  Links 2:5020/1 2:5020/2\nEnd\n");
  RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "check"});
  EXPECT_EQ(r.exit_code, 0) << Dump(r);
  EXPECT_EQ(r.Count("config.fileecho.no.ticpassword"), 1) << Dump(r);
  EXPECT_TRUE(
      HasLine(r, "config.fileecho.no.ticpassword", {cfg.string(), "13", "NODE.FILES", "2:5020/2"}))
      << Dump(r);
}

// Every other command warns about an unknown key once and runs as before.
TEST(ConfigCheck, OtherCommandsLogUnknownKeysOnceAndRunOn) {
  TempDir dir;
  fs::path cfg = test::WriteConfig(dir.path(), "Inbund /tmp\nArea A\n  Paht x\nEnd\n");
  RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "plugins"});
  EXPECT_EQ(r.exit_code, 0) << Dump(r);
  EXPECT_EQ(r.Count("config.key.misspelt"), 2) << Dump(r);
  EXPECT_TRUE(
      HasLine(r, "config.key.misspelt", {cfg.string(), "6", "Inbund", "Inbound", "top level"}))
      << Dump(r);
  EXPECT_TRUE(r.Has("kernel.plugin.info")) << Dump(r);
}

TEST(ConfigCommand, EffectiveConfigurationWithDefaultsAndHiddenPasswords) {
  TempDir dir;
  test::WriteFile(dir / "links.cfg",
                  "Link 2:5020/1\n  Password topsecret\n  Areafix.Password afxsecret\nEnd\n");
  fs::path cfg = test::WriteConfig(
      dir.path(), "Post.pkt.Password pktsecret\nInclude links.cfg\nroutex.Groups \"FIDO.* \"\n");
  RunResult all = test::RunProgram(dir.path(), {"-c", cfg.string(), "config"});
  EXPECT_EQ(all.exit_code, 0) << all.console;
  for (const char* secret : {"topsecret", "afxsecret", "pktsecret"})
    EXPECT_EQ(all.console.find(secret), std::string::npos) << secret << "\n" << all.console;
  for (const std::string& want : std::vector<std::string>{
           "# from " + cfg.string() + "\n",
           "Address                 2:5020/9999\n",
           "Post.pkt.Password       ***\n",
           "routex.Groups           \"FIDO.* \"\n",  // quoted: the blank stays when read back
           "# from " + (dir / "links.cfg").string() + "\nLink 2:5020/1\n",
           "  Password                ***\n  Areafix.Password        ***\nEnd\n",
           "# defaults: kernel keys not set in the files\n",
           "Inbound                 inbound\n",
       })
    EXPECT_NE(all.console.find(want), std::string::npos) << want << "\n" << all.console;

  struct KeyCase {
    const char* key;
    int exit_code;
    std::string output;
  };
  const KeyCase keys[] = {
      {"address", 0, "2:5020/9999\n"},   {"Outbound", 0, "outbound\n"},  // not set: the default
      {"routex.Groups", 0, "FIDO.* \n"}, {"Post.pkt.Password", 0, "***\n"}, {"No.Such.Key", 64, ""},
  };
  for (const KeyCase& k : keys) {
    SCOPED_TRACE(k.key);
    RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "config", k.key});
    EXPECT_EQ(r.exit_code, k.exit_code) << r.console;
    if (k.exit_code == 0) {
      EXPECT_EQ(r.console, k.output);
    }
  }
}

}  // namespace
}  // namespace tv
