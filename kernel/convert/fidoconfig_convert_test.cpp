// fidoconfig read as Husky's library reads it (includes, set, [VAR], conditions, comments, joined
// lines) and turned into our configuration; each fault a note naming its file and line, and every
// output one our parser loads.
#include "kernel/convert/fidoconfig_convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/config_parser.h"
#include "tests/support/harness.h"

namespace tv::kernel::convert {
namespace {

using test::TempDir;
using test::WriteFile;

// One note the conversion must report: its identifier, the file it names (relative to the case's
// temporary folder) and the first line of the logical line it concerns.
struct Expected {
  const char* id;
  const char* file;  // name inside the case's folder
  int line;
};

// Every file is written into a fresh temporary folder and "main" is converted. The notes must
// equal `lost` exactly and in order; each `present` entry must be a substring of the squeezed
// output, and no `absent` entry may be.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // "main" is converted; @ is the case's folder
  std::vector<Expected> lost;
  std::vector<std::string> present;  // output lines (blanks squeezed) that must be there
  std::vector<std::string> absent;   // ... and must not
};

// Drops each space that follows a space or a newline, so runs of spaces collapse to one and lines
// lose leading spaces: "Link   2:5020/1\n  Password pw" becomes "Link 2:5020/1\nPassword pw". Tabs
// are kept, so expectations are written with single spaces.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && (out.back() == ' ' || out.back() == '\n'))) out += c;
  return out;
}

// Replaces every '@' with dir. The next search starts just past the inserted text, so an '@'
// inside dir itself is never replaced again. With dir /tmp/x, "include @/a" becomes "include
// /tmp/x/a".
std::string Placed(std::string text, const std::string& dir) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

TEST(FidoconfigConvert, ReadsAsFidoconfigAndNamesEveryFault) {
  // These change the whole process's environment. "[TVCONV_ZONE]" must expand to 2 and the
  // ifdef/ifndef lines rely on it, while the unset-variable case needs TVCONV_UNSET absent.
  setenv("TVCONV_ZONE", "2", 1);
  unsetenv("TVCONV_UNSET");
  const std::vector<Case> cases = {
      {"include followed, set and environment expanded",
       {{"main", "set dir=@\ninclude [dir]/links\naddress [TVCONV_ZONE]:5020/9\n"},
        {"links", "link Up\naka 2:5020/1\npassword pw\n"}},
       {},
       {"Address 2:5020/9", "Link 2:5020/1", "Password pw"},
       {}},
      {"missing include",
       {{"main", "include @/nothere\naddress 2:5020/9\n"}},
       {{"convert.include.missing", "main", 1}},
       {"Address 2:5020/9"},
       {}},
      {"include loop",
       {{"main", "include @/a\n"}, {"a", "address 2:5020/9\ninclude @/main\n"}},
       {{"convert.include.loop", "a", 2}},
       {"Address 2:5020/9"},
       {}},
      {"unknown keyword",
       {{"main", "address 2:5020/9\nfrobnicate 1\n"}},
       {{"convert.keyword.unknown", "main", 2}},
       {"# frobnicate 1"},
       {}},
      {"variable set nowhere",
       {{"main", "address 2:5020/9\noutbound [TVCONV_UNSET]/out\n"}},
       {{"convert.variable.unset", "main", 2}},
       {},
       {}},
      {"conditions take one branch each",
       {{"main",
         "address 2:5020/9\n"
         "if [OS]==UNIX\nroute normal 2:5020/1 1:*\nelse\nroute normal 2:5020/2 1:*\nendif\n"
         "if [module]==htick\nroute normal 2:5020/3 3:*\nelseif [module] =~ H?T\n"
         "route normal 2:5020/4 3:*\nelse\nroute normal 2:5020/5 3:*\nendif\n"
         "ifdef TVCONV_ZONE\nroute normal 2:5020/6 4:*\nendif\n"
         "ifndef TVCONV_ZONE\nroute normal 2:5020/7 4:*\nendif\n"
         "if not [OS]!=UNIX\nif [OS]==WIN\nroute normal 2:5020/8 5:*\nendif\n"
         "route normal 2:5020/10 5:*\nendif\n"}},
       {},
       {"Route 2:5020/1 1:*", "Route 2:5020/4 3:*", "Route 2:5020/6 4:*", "Route 2:5020/10 5:*"},
       {"2:5020/2 ", "2:5020/3 ", "2:5020/5 ", "2:5020/7 ", "2:5020/8 "}},
      {"misplaced and unclosed conditions",
       {{"main", "address 2:5020/9\nelse\nendif\nif [OS]==UNIX\nsysop Ivan\n"}},
       {{"convert.if.misplaced", "main", 2},
        {"convert.if.misplaced", "main", 3},
        {"convert.if.unclosed", "main", 4}},
       {"Sysop Ivan"},
       {}},
      {"a command in backquotes is never run",
       {{"main", "address 2:5020/9\nname `touch @/ran`\n"}},
       {{"convert.command.skipped", "main", 2}},
       {},
       {}},
      {"comment character changed, lines joined",
       {{"main",
         "commentChar ;\naddress 2:5020/9 ; ours\n; a comment\nlink Up\naka 2:5020/1\n"
         "sysop Ivan # kept\necho area\n"
         "echoarea A.B @/a.b \\\n  -b Jam 2:5020/1\n"}},
       {{"convert.keyword.unknown", "main", 7}, {"convert.area.dupecheck.default", "main", 8}},
       {"Address 2:5020/9", "Sysop Ivan # kept", "Type Jam", "Path @/a.b", "Links 2:5020/1"},
       {"ours"}},
      {"areas: links of no link, tags twice, options unknown",
       {{"main",
         "address 2:5020/9\nlink Up\naka 2:5020/1\n"
         "echoarea A @/a -b Jam -dupeCheck del 2:5020/1 2:5020/7\n"
         "echoarea a @/b -b Jam -dupeCheck del\n"
         "echoarea C @/c -b Jam -dupeCheck del -frob\n"}},
       {{"convert.area.link.undefined", "main", 4},
        {"convert.area.twice", "main", 5},
        {"convert.area.option", "main", 6}},
       {"Links 2:5020/1\n", "# Area a", "# Area C"},
       {"Links 2:5020/1 2:5020/7"}},
      {"packers: a known format gets its signature, another none",
       {{"main",
         "address 2:5020/9\npack zip zip -9 -j $a $f\npack lzw compress $a $f\n"
         "link Up\naka 2:5020/1\npacker zip\nlink Down\naka 2:5020/2\npacker lzw\n"}},
       {{"convert.packer.nosignature", "main", 9}},
       {"Signature 0 504B0304", "Add ,zip -9 -j %archive %filename", "Packer ZIP"},
       {"Packer LZW"}},
      {"inbound and protInbound one folder",
       {{"main", "address 2:5020/9\ninbound @/in\nprotInbound @/in/\n"}},
       {{"convert.inbound.shared", "main", 2}},
       {"\nInbound @/in\n"},
       {"\nInbound.Insecure @/in"}},
      {"routes through words we do not have",
       {{"main", "address 2:5020/9\nroute crash host 2:*\nroute hold noroute 2:5020/2\n"}},
       {{"convert.route.via", "main", 2}, {"convert.route.flavour", "main", 3}},
       {"Route direct 2:5020/2"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string d = dir.path().string();
    // Each file's contents have '@' turned into the folder before writing, so the include lines
    // name absolute paths.
    for (const auto& [name, text] : c.files) WriteFile(dir / name, Placed(text, d));
    ConvertResult r;
    std::string error;
    // Only an unreadable top file makes the conversion fail, so every case must get true here.
    ASSERT_TRUE(ConvertFidoconfig((dir / "main").string(), &r, &error)) << error;
    std::string got;
    // Notes and expectations are rendered alike as "id file:line" lines and compared as one
    // string, so a missing, extra or reordered note shows up in a single diff.
    for (const FcNote& n : r.lost)
      got += n.id + " " + n.spot.file + ":" + std::to_string(n.spot.line) + "\n";
    std::string want;
    for (const Expected& e : c.lost)
      want += std::string(e.id) + " " + d + "/" + e.file + ":" + std::to_string(e.line) + "\n";
    // The top file is named as given; included ones as the include line names them.
    EXPECT_EQ(got, want) << r.text;
    // Expectations hold '@' too, so each is placed before it is searched for in the squeezed text.
    std::string text = Squeezed(r.text);
    for (const std::string& p : c.present)
      EXPECT_NE(text.find(Placed(p, d)), std::string::npos) << p << "\n" << r.text;
    for (const std::string& a : c.absent)
      EXPECT_EQ(text.find(Placed(a, d)), std::string::npos) << a << "\n" << r.text;
    // The backquote case would create "ran" if its command were run; this is checked after every
    // case.
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    // Whatever the input, our parser reads the output.
    WriteFile(dir / "trelvane.cfg", r.text);
    ConfigData data;
    ConfigError perr;
    EXPECT_TRUE(ParseConfigFile((dir / "trelvane.cfg").string(), &data, &perr))
        << perr.Text() << "\n"
        << r.text;
  }
}

// The one failure path: an unreadable top file returns false, and the error names the path.
TEST(FidoconfigConvert, TopFileUnreadable) {
  ConvertResult r;
  std::string error;
  EXPECT_FALSE(ConvertFidoconfig("/nonexistent-trelvane/config", &r, &error));
  EXPECT_NE(error.find("/nonexistent-trelvane/config"), std::string::npos) << error;
}

}  // namespace
}  // namespace tv::kernel::convert
