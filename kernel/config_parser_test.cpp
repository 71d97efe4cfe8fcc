// The configuration file: each syntax, each error with its line, and files of any bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kernel/config.h"
#include "kernel/config_parser.h"
#include "kernel/kernel_text.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {
namespace {

using test::TempDir;
using test::WriteFile;

// Each test writes into a fresh temporary folder. TearDown resets the loaded configuration, so one
// test's keys cannot answer in the next.
class ConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { ConfigReset(); }

  // Loads `text` as dir/main.cfg; answers "" or the error text.
  std::string Load(const std::string& text) {
    WriteFile(dir_ / "main.cfg", text);
    std::string error;
    // An empty answer means the load succeeded, which lets tests compare the result with "".
    if (ConfigLoad((dir_ / "main.cfg").string(), &error)) return "";
    return error;
  }

  TempDir dir_;
};

TEST_F(ConfigTest, GlobalKeysBlocksAndValues) {
  // One file covering each syntax: blank and comment lines, CRLF, one key under two spellings,
  // quoted blanks, doubled quotes, quotes mid-value, # and ; inside a value, numbers, an empty
  // value, and a block of each kind, some opened or closed in lowercase.
  ASSERT_EQ(Load("# comment\n"
                 "; another\n"
                 "   \n"
                 "Address        2:5020/9999\r\n"
                 "  routex.Groups  FIDO.*  \n"
                 "ROUTEX.GROUPS\tSU.*\n"
                 "Subj   \"  two  blanks  \"\n"
                 "Quote  \"say \"\"hi\"\"\"\n"
                 "Mixed  a\"  b  \"c\n"
                 "Hash   #not a comment ;nor this\n"
                 "Number -42\n"
                 "NotNum 42x\n"
                 "Flag   on\n"
                 "Empty\n"
                 "Block SPAM\n"
                 "  Subjects     *MAKE MONEY*\n"
                 "  Actions      \"MOVE JUNK  \"\n"
                 "  Continue.Loop Yes\n"
                 "End\n"
                 "Area FIDO.DEV\n"
                 "  Type Jam\n"
                 "  Vivu.Enabled No\n"
                 "end\n"
                 "area SU.GENERAL\n"
                 "End\n"
                 "Archiver ZIP\n"
                 "  Add ,zip -j -q %archive %filename\n"
                 "End\n"
                 "Link 2:5020/1\n"
                 "  Password secret\n"
                 "End\n"),
            "");
  // Lookups ignore case: "address" finds Address, and Routex.Groups gathers both spellings in file
  // order.
  EXPECT_EQ(k::CfgGetString("address"), "2:5020/9999");
  EXPECT_EQ(k::CfgGetValues("Routex.Groups"), (std::vector<std::string>{"FIDO.*", "SU.*"}));
  EXPECT_EQ(k::CfgGetString("Subj"), "  two  blanks  ");
  EXPECT_EQ(k::CfgGetString("Quote"), "say \"hi\"");
  EXPECT_EQ(k::CfgGetString("Mixed"), "a  b  c");
  EXPECT_EQ(k::CfgGetString("Hash"), "#not a comment ;nor this");
  // A value that is not wholly a number reads as 0, as does an absent key.
  EXPECT_EQ(k::CfgGetInt("Number"), -42);
  EXPECT_EQ(k::CfgGetInt("NotNum"), 0);
  EXPECT_EQ(k::CfgGetInt("Absent"), 0);
  EXPECT_TRUE(k::CfgGetBool("Flag"));
  EXPECT_FALSE(k::CfgGetBool("Absent"));
  EXPECT_EQ(k::CfgGetString("Empty"), "");

  TvHandle spam = k::CfgFindBlock("spam");
  ASSERT_NE(spam, 0u);
  // Name comes from the block's own line, not from a key inside it.
  EXPECT_EQ(k::CfgBlockString(spam, "Name"), "SPAM");
  EXPECT_EQ(k::CfgBlockString(spam, "actions"), "MOVE JUNK  ");
  EXPECT_TRUE(k::CfgBlockBool(spam, "Continue.Loop"));
  EXPECT_EQ(k::CfgFindArea("SPAM"), 0u);  // a Block is not an area

  TvHandle dev = k::CfgFindArea("fido.dev");
  ASSERT_NE(dev, 0u);
  EXPECT_EQ(k::CfgBlockString(dev, "Name"), "FIDO.DEV");
  EXPECT_FALSE(k::CfgAreaBool(dev, "Vivu.Enabled"));
  // CfgAreaBool falls back to the global key, while CfgBlockBool does not.
  EXPECT_TRUE(k::CfgAreaBool(dev, "Flag"));  // not in the area: the global key answers
  EXPECT_FALSE(k::CfgBlockBool(dev, "Flag"));

  TvHandle areas = cfgAreas();
  std::vector<std::string> tags;
  // The area list counts from 1, and each item is a block handle written as pointer text.
  for (int i = 1; i <= listCount(areas); ++i) {
    uint32_t h = 0;
    ASSERT_TRUE(ParsePointerText(k::ListAt(areas, i), &h)) << k::ListAt(areas, i);
    tags.push_back(k::CfgBlockString(h, "Name"));
  }
  listFree(areas);
  // Only Area blocks appear, in file order; the Block, Archiver and Link blocks are left out.
  EXPECT_EQ(tags, (std::vector<std::string>{"FIDO.DEV", "SU.GENERAL"}));
  EXPECT_EQ(k::CfgBlockString(k::CfgFindBlock("ZIP"), "Add"), ",zip -j -q %archive %filename");
  EXPECT_EQ(k::CfgBlockString(k::CfgFindBlock("2:5020/1"), "Password"), "secret");
  // BlocksOfKind matches the kind whatever its case.
  EXPECT_EQ(BlocksOfKind("link").size(), 1u);
}

// Rule patterns name kludge lines by their leading 0x01 byte.
TEST_F(ConfigTest, KludgeByteInValuesIsKept) {
  // 0x01 is the one control byte besides tab that a line may carry.
  ASSERT_EQ(Load("Block K\n  Save.Exclude \x01MSGID*\n  Actions KILLSTRING \x01PID*\nEnd\n"), "");
  TvHandle b = k::CfgFindBlock("K");
  EXPECT_EQ(k::CfgBlockString(b, "Save.Exclude"), "\x01MSGID*");
  EXPECT_EQ(k::CfgBlockString(b, "Actions"), "KILLSTRING \x01PID*");
}

TEST_F(ConfigTest, EnvironmentValues) {
  setenv("TV_TEST_HOME", "/srv/fido", 1);
  unsetenv("TV_TEST_UNSET");
  // "$5" has no brace after the dollar, so it is kept as written.
  ASSERT_EQ(Load("Inbound ${TV_TEST_HOME}/in\nQuoted \"${TV_TEST_HOME} x\"\nCost $5\n"), "");
  EXPECT_EQ(k::CfgGetString("Inbound"), "/srv/fido/in");
  EXPECT_EQ(k::CfgGetString("Quoted"), "/srv/fido x");
  EXPECT_EQ(k::CfgGetString("Cost"), "$5");
  EXPECT_NE(Load("A 1\nInbound ${TV_TEST_UNSET}/in\n").find("main.cfg:2: "), std::string::npos);
}

// Each error: "FILE:LINE: reason", then the line as shown and a caret under the byte at fault.
TEST_F(ConfigTest, ErrorsNameFileLineAndPlace) {
  unsetenv("TV_TEST_UNSET");
  // 206 bytes with the bad byte at 204, far enough along that the error shows a window starting at
  // 134: "..." and then 70 'a's come before the '?'.
  const std::string long_line = "Key " + std::string(200, 'a') + "\x07" + "b";
  // Worked case, value too long: the offset is 0, so the caret goes to the value's start at column
  // 3. As 3 is under 40, the window starts at 0 and shows 72 bytes, "B  " plus 69 v's, then "...".
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* reason;
    std::string shown;  // the line as the error shows it
    size_t caret;       // the caret's column under it
  } cases[] = {
      {"block in block", "Block A\nArea B\nEnd\n", 2, "inside", "Area B", 0},
      {"end without block", "A 1\n\n  End\n", 3, "End without", "  End", 2},
      {"unterminated block", "A 1\n Area X\n  Type Jam\n", 2, "without End", " Area X", 1},
      {"unterminated quote", "A 1\nB x \"open\n", 2, "unterminated quote", "B x \"open", 4},
      {"block without name", "Area\nEnd\n", 1, "without a name", "Area", 0},
      {"duplicate area", "Area X\nEnd\narea   x\nEnd\n", 3, "twice", "area   x", 7},
      {"name key in block", "Block X\n  Name Y\nEnd\n", 2, "Name", "  Name Y", 2},
      {"include in block", "Block X\nInclude other.cfg\nEnd\n", 2, "Include inside",
       "Include other.cfg", 0},
      {"missing include", "A 1\nInclude   nothere.cfg\n", 2, "nothere.cfg", "Include   nothere.cfg",
       10},
      {"binary junk", std::string("A 1\nB \x01\x02\x00\xFF junk\n", 16), 2, "control byte",
       "B ???\xFF junk", 3},
      {"value too long", "A 1\nB  " + std::string(100000, 'v') + "\n", 2, "longer than 255",
       "B  " + std::string(69, 'v') + "...", 3},
      {"key too long", std::string(100000, 'k') + "\n", 1, "longer than 255",
       std::string(72, 'k') + "...", 0},
      {"unterminated env", "A ${HOME\n", 1, "${", "A ${HOME", 2},
      {"unset env after a tab", "Path\t\"x ${TV_TEST_UNSET}\"\n", 1, "TV_TEST_UNSET",
       "Path \"x ${TV_TEST_UNSET}\"", 8},
      {"quote in key", "A\"B 1\n", 1, "quote", "A\"B 1", 1},
      {"far into a long line", long_line + "\n", 1, "0x07", "..." + std::string(70, 'a') + "?b",
       3 + 70},
  };
  // For each case: the first line starts with FILE:LINE: and contains the reason, the rest is
  // exactly the shown line and the caret, and the failed load leaves nothing loaded.
  for (const Case& c : cases) {
    std::string error = Load(c.text);
    std::string want = (dir_ / "main.cfg").string() + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.rfind(want, 0), 0u) << c.name << ": " << error;
    size_t first_end = error.find('\n');
    EXPECT_NE(error.substr(0, first_end).find(c.reason), std::string::npos)
        << c.name << ": " << error;
    EXPECT_EQ(error.substr(first_end == std::string::npos ? error.size() : first_end + 1),
              c.shown + "\n" + std::string(c.caret, ' ') + "^")
        << c.name;
    EXPECT_FALSE(ConfigLoaded()) << c.name;
  }
  // A file that cannot be read at all has no line to show.
  std::string error;
  EXPECT_FALSE(ConfigLoad((dir_ / "absent.cfg").string(), &error));
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// An error in an included file, and one in reaching it: each shows its own line.
TEST_F(ConfigTest, ErrorsInIncludesShowTheirOwnLine) {
  // The included file's error names that file and its own line; the Include line that reached it
  // is not shown.
  WriteFile(dir_ / "conf" / "areas.cfg", "Area A\n  Type \"Jam\nEnd\n");
  std::string error = Load("X 1\n  Include conf/areas.cfg\n");
  EXPECT_EQ(error,
            (dir_ / "conf/areas.cfg").string() + ":2: unterminated quote\n  Type \"Jam\n       ^");
  // A cycle is reported at loop.cfg's Include line, the one asking for main.cfg again, with the
  // caret under the file name.
  WriteFile(dir_ / "loop.cfg", "Include main.cfg\n");
  error = Load("Include loop.cfg\n");
  EXPECT_EQ(error.substr(error.find('\n')), "\nInclude main.cfg\n        ^") << error;
  EXPECT_EQ(error.rfind((dir_ / "loop.cfg").string() + ":1: include cycle", 0), 0u) << error;
}

// The program shows the whole error, caret included, on its console.
TEST(ConfigErrorOnConsole, TheRunShowsTheCaret) {
  TempDir dir;
  WriteFile(dir / "trelvane.cfg", "Address 2:5020/9999\nSubject \"open\n");
  test::RunResult r = test::RunKernel(dir.path(), {"plugins"});
  // The full error text, caret line included, reaches the console of a real run.
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_NE(r.console.find("trelvane.cfg:2: unterminated quote\nSubject \"open\n        ^\n"),
            std::string::npos)
      << r.console;
}

TEST_F(ConfigTest, IncludesAreRelativeToTheIncludingFile) {
  WriteFile(dir_ / "conf" / "areas.cfg", "Include more/links.cfg\nArea A\nEnd\n");
  WriteFile(dir_ / "conf" / "more" / "links.cfg", "Link 1:2/3\nEnd\nFromLinks yes\n");
  // areas.cfg includes more/links.cfg relative to conf/, not to the top file's folder; keys from
  // the deepest file are still global.
  ASSERT_EQ(Load("Include conf/areas.cfg\nAfter 1\n"), "");
  EXPECT_NE(k::CfgFindArea("A"), 0u);
  EXPECT_NE(k::CfgFindBlock("1:2/3"), 0u);
  EXPECT_TRUE(k::CfgGetBool("FromLinks"));
  // The same file twice, not nested, is fine.
  WriteFile(dir_ / "common.cfg", "Common 1\n");
  // The cycle check looks only at files still being read, so two sibling Includes of one file both
  // load, and its key appears twice.
  ASSERT_EQ(Load("Include common.cfg\nInclude common.cfg\n"), "");
  EXPECT_EQ(k::CfgGetValues("Common").size(), 2u);
}

TEST_F(ConfigTest, IncludeCyclesAndDepth) {
  EXPECT_NE(Load("A 1\nInclude main.cfg\n").find("main.cfg:2: include cycle"), std::string::npos);

  WriteFile(dir_ / "b.cfg", "\n\nInclude c.cfg\n");
  WriteFile(dir_ / "c.cfg", "Include b.cfg\n");
  std::string error = Load("Include b.cfg\n");
  EXPECT_NE(error.find("c.cfg:1: include cycle"), std::string::npos) << error;

  // 10,000 files each including the next: refused at the depth limit, not a stack overflow.
  for (int i = 0; i < 10000; ++i)
    WriteFile(dir_ / ("n" + std::to_string(i) + ".cfg"),
              "K" + std::to_string(i) + " 1\nInclude n" + std::to_string(i + 1) + ".cfg\n");
  error = Load("Include n0.cfg\n");
  EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
  EXPECT_NE(error.find(":2: "), std::string::npos) << error;

  // Each file including the next one twice would read 2^n files: the file count stops it.
  for (int i = 0; i < 30; ++i)
    WriteFile(
        dir_ / ("d" + std::to_string(i) + ".cfg"),
        "Include d" + std::to_string(i + 1) + ".cfg\nInclude d" + std::to_string(i + 1) + ".cfg\n");
  WriteFile(dir_ / "d30.cfg", "X 1\n");
  // The depth stays within the limit, but the number of reads doubles at each level; the file
  // count stops it long before 2^30 reads.
  error = Load("Include d0.cfg\n");
  EXPECT_NE(error.find("included files"), std::string::npos) << error;
}

TEST_F(ConfigTest, AnyBytesEndInLoadOrError) {
  // Random files: never a crash, and every failure names a line.
  uint32_t seed = 12345;
  for (int round = 0; round < 60; ++round) {
    std::string text;
    size_t n = 1 + round * 23;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Each byte is bits 16 to 23 of the generator state.
      text += static_cast<char>(seed >> 16);
    }
    std::string error = Load(text);
    if (!error.empty()) {
      // Every failure, whatever the bytes, names main.cfg, the only file read.
      EXPECT_NE(error.find("main.cfg:"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(Load(""), "");  // an empty file is a valid, empty configuration
  EXPECT_TRUE(ConfigLoaded());
}

}  // namespace
}  // namespace tv::kernel
