// `trelvane convert` through the real program: a fidoconfig using every keyword it carries over
// becomes a configuration the real `check` (with the real plug-ins) passes, and one with faults
// exits 65 naming them on standard error while what it wrote still passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

// A hub's fidoconfig as the Husky documentation writes one: includes, set, a condition, link
// defaults, every kind of area, routes, packers.
std::string RichFidoconfig(const std::string& d) {
  // Each [base] expands to `d`, and the include reads the links file the test writes beside this
  // one. Of the if/elseif branches, only the hpt branch's route appears in the converted Route
  // values checked at the end. The -$m 500 on SU.MSG is what the test later finds as Purge.Max
  // 500.
  return "# hub fidoconfig\n"
         "set base=" +
         d +
         "\n"
         "name Test Hub\n"
         "sysop Ivan Durak\n"
         "location Moscow\n"
         "address 2:5020/999\n"
         "address 21:1/999\n"
         "inbound [base]/insecure\n"
         "protInbound [base]/inbound\n"
         "localInbound [base]/local\n"
         "outbound [base]/outbound\n"
         "tempInbound [base]/tmp\n"
         "logFileDir [base]/log\n"
         "dupeHistoryDir [base]/dupes\n"
         "msgBaseDir [base]/msgb\n"
         "pack zip zip -9 -j -q $a $f\n"
         "pack arj arj a -e -y $a $f\n"
         "unpack \"unzip -j -Loqq $a $f -d $p\" 0 504b0304\n"
         "unpack \"arj e -y $a $p $f\" 0 60ea\n"
         "include [base]/links\n"
         "if [module]==hpt\n"
         "route crash 2:5020/1 2:* 1:*\n"
         "elseif [module]==htick\n"
         "route hold 2:5020/2 *\n"
         "endif\n"
         "route normal noroute 2:5020/2.*\n"
         "route normal 21:1/100 21:*\n"
         "netmailArea NETMAIL [base]/msgb/netmail -b Msg\n"
         "badArea BAD [base]/msgb/bad -b Jam\n"
         "dupeArea DUPES [base]/msgb/dupes -b Jam\n"
         "echoAreaDefaults -b Jam -dupeCheck del -dupeHistory 14\n"
         "echoArea SU.GENERAL [base]/msgb/su.general -g A -d \"General talk\" "
         "2:5020/1 2:5020/2 -r 21:1/100\n"
         "echoArea SU.HUB passthrough -mandatory -g B 2:5020/1 2:5020/2\n"
         "echoArea SU.MSG [base]/msgb/su.msg -b Msg -p 30 -$m 500 *:*/*\n"
         "echoArea SU.PASS [base]/msgb/su.pass -pass 2:5020/1 2:5020/2\n"
         "echoArea SU.SQUISH [base]/msgb/su.squish -b Squish -$m 300 2:5020/1 2:5020/2\n"
         "localArea LOCAL.NOTES [base]/msgb/notes -b Jam\n"
         "fileArea NODE.FILES [base]/files/node 2:5020/1 2:5020/2 -d \"node files\"\n";
}

std::string Links() {
  // Both packers the links name, zip and arj, are defined by pack lines in the rich fidoconfig, so
  // no packer fault is expected here, unlike the lzh of the faults test.
  return "linkDefaults begin\n"
         "packer zip\n"
         "echoMailFlavour normal\n"
         "linkDefaults end\n"
         "link Uplink\n"
         "aka 2:5020/1\n"
         "ourAka 2:5020/999\n"
         "password up\n"
         "areafixPwd upfix\n"
         "filefixPwd upfix\n"
         "ticPwd uptic\n"
         "forwardRequests on\n"
         "forwardRequestFile /dev/null\n"
         "link Downlink\n"
         "aka 2:5020/2\n"
         "pktPwd down\n"
         "areafixPwd downfix\n"
         "packer arj\n"
         "netMailFlavour crash\n"
         "fileEchoFlavour hold\n"
         "accessGrp A,B\n"
         "linkGrp B\n"
         "areafixAutoCreate on\n"
         "areafixAutoCreateDefaults -b Jam\n"
         "pktSize 256\n"
         "arcmailSize 1024\n"
         "link Gate\n"
         "aka 21:1/100\n"
         "password gate\n"
         "echoMailFlavour hold\n"
         "pause\n";
}

RunResult Convert(const TempDir& dir) {
  RunResult r;
  std::string bin = (fs::path(TV_BUILD_DIR) / "bin" / "trelvane").string();
  // Calls the built binary through the shell rather than RunProgram, because convert writes the
  // new configuration to standard output. Standard output goes to trelvane.cfg and the findings on
  // standard error go to convert.err, which is all that console holds here.
  r.exit_code = test::RunShell("cd '" + dir.path().string() + "' && '" + bin +
                               "' convert fidoconfig > trelvane.cfg 2> convert.err");
  r.console = test::ReadFile(dir / "convert.err");
  return r;
}

// Runs the real check on what convert wrote, with our raw log beside it.
RunResult Check(const TempDir& dir) {
  std::string cfg = test::ReadFile(dir / "trelvane.cfg");
  // Appends a raw log and the English language file so check writes its findings as raw log lines.
  // The file is rewritten in place, so every call appends these lines again.
  cfg += "Log.Raw " + (dir / "raw.log").string() + "\n";
  cfg += "Language " + (fs::path(TV_BUILD_DIR) / "lib" / "english.lng").string() + "\n";
  WriteFile(dir / "trelvane.cfg", cfg);
  return test::RunProgram(dir.path(), {"-c", "trelvane.cfg", "check"});
}

TEST(Convert, RichFidoconfigPassesCheck) {
  TempDir dir;
  const std::string d = dir.path().string();
  // Creates the folders the fidoconfig names, so that check finds them.
  for (const char* sub : {"insecure", "inbound", "local", "outbound", "log", "msgb", "files"})
    fs::create_directories(dir / sub);
  WriteFile(dir / "fidoconfig", RichFidoconfig(d));
  WriteFile(dir / "links", Links());
  RunResult c = Convert(dir);
  EXPECT_EQ(c.exit_code, 0) << c.console << test::ReadFile(dir / "trelvane.cfg");
  RunResult r = Check(dir);
  const test::RawLogLine* done = r.Find("config.check.done");
  ASSERT_NE(done, nullptr) << r.console;
  // The first argument of config.check.done must be 0. On failure the converted file is printed as
  // well, to show what convert wrote.
  EXPECT_EQ(done->args.at(0), "0") << r.console << test::ReadFile(dir / "trelvane.cfg");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(test::ReadFile(dir / "trelvane.cfg").find("Purge.Max         500\n"),
            std::string::npos);
  // The Squish area is one of the areas check passed, with its own type.
  std::string cfg = test::ReadFile(dir / "trelvane.cfg");
  // The block runs from its Area line up to the next line that is only End. SU.SQUISH must keep
  // Type Squish, from its -b Squish.
  size_t area = cfg.find("Area SU.SQUISH\n");
  ASSERT_NE(area, std::string::npos) << cfg;
  std::string block = cfg.substr(area, cfg.find("\nEnd\n", area) - area);
  EXPECT_NE(block.find("Type              Squish\n"), std::string::npos) << block;
  // What the node is: the config the program reads back holds the links, areas and keys.
  RunResult links = test::RunProgram(dir.path(), {"-c", "trelvane.cfg", "config", "Route"});
  // The routes in order: the crash route of the hpt branch keeps its target and patterns, the
  // htick branch's route is absent, noroute becomes direct, and the normal route to 21:1/100
  // stays.
  EXPECT_EQ(links.console, "2:5020/1 2:* 1:*\ndirect 2:5020/2.*\n21:1/100 21:*\n") << links.console;
}

TEST(Convert, FaultsExit65AndStillPassCheck) {
  TempDir dir;
  const std::string d = dir.path().string();
  for (const char* sub : {"inbound", "outbound"}) fs::create_directories(dir / sub);
  WriteFile(dir / "fidoconfig",
            "address 2:5020/999\n"
            "protInbound " +
                d +
                "/inbound\n"
                "outbound " +
                d +
                "/outbound\n"
                "include " +
                d +
                "/missing\n"
                "link Up\naka 2:5020/1\npassword up\npacker lzh\n"
                "carbonTo Ivan\n"
                "echoArea A " +
                d +
                "/a -b Jam -dupeCheck move 2:5020/1 2:5020/7\n"
                "route crash host 2:*\n");
  RunResult c = Convert(dir);
  // Exit 65 reports the faults, yet the configuration written must still pass check below.
  EXPECT_EQ(c.exit_code, 65) << c.console;
  // Each finding is matched as a "file:line: id" substring of standard error, so both its line and
  // its id are checked.
  for (const std::string want :
       {"fidoconfig:4: convert.include.missing", "fidoconfig:8: convert.packer.undefined",
        "fidoconfig:9: convert.keyword.unsupported", "fidoconfig:10: convert.area.link.undefined",
        "fidoconfig:10: convert.area.dupecheck", "fidoconfig:11: convert.route.via"})
    EXPECT_NE(c.console.find(want), std::string::npos) << want << "\n" << c.console;
  RunResult r = Check(dir);
  const test::RawLogLine* done = r.Find("config.check.done");
  ASSERT_NE(done, nullptr) << r.console;
  EXPECT_EQ(done->args.at(0), "0") << r.console << test::ReadFile(dir / "trelvane.cfg");
}

}  // namespace
}  // namespace tv
