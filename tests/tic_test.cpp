// Incoming file echoes through the real program: .tic files with their files in the inbound,
// `import` checks them, FOLIAN (the real plug-in) places the file, and the file goes on to the
// echo's other links: one hard link of the same bytes per link, listed with its own .tic in the
// link's flow file. The .tic files written for the links are read back with a parser of this test.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

// CRC-32 as zip computes it, bit by bit, independent of the program's.
uint32_t ZipCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// A .tic as (keyword, value) lines, so that a case can change, drop or add one.
using Lines = std::vector<std::pair<std::string, std::string>>;

void Set(Lines* lines, const std::string& keyword, const std::string& value) {
  for (auto& l : *lines)
    if (l.first == keyword) {
      l.second = value;
      return;
    }
  lines->emplace_back(keyword, value);
}

void Drop(Lines* lines, const std::string& keyword) {
  lines->erase(std::remove_if(lines->begin(), lines->end(),
                              [&](const auto& l) { return l.first == keyword; }),
               lines->end());
}

std::string Text(const Lines& lines) {
  std::string out;
  for (const auto& [k, v] : lines) out += k + (v.empty() ? "" : " " + v) + "\r\n";
  return out;
}

constexpr char kContent[] = "The nodelist of the week\n";

Lines GoodTic(const std::string& name = "nodelist.z12", const std::string& content = kContent) {
  return {
      {"Created", "by tictest 1.0"}, {"Area", "node.files"},
      {"Areadesc", "Node files"},    {"File", name},
      {"Desc", "The nodelist"},      {"LDesc", "  art line  "},
      {"Crc", Hex(ZipCrc(content))}, {"Size", std::to_string(content.size())},
      {"Origin", "2:5020/1"},        {"From", "2:5020/1"},
      {"To", "2:5020/9999"},         {"Magic", "NODELIST"},
      {"X-Custom", "keep me"},       {"Path", "2:5020/1 1765700000 Sun Dec 14 08:00:00 2025 UTC"},
      {"Seenby", "2:5020/1"},        {"Pw", "OnePw"}};
}

// A node with FOLIAN and four links: 1 (the uplink, sends the file), 2 (Hold) and 3 (no .tic
// password) carry NODE.FILES, 4 does not.
class TicNode {
 public:
  TicNode() {
    std::string d = dir.path().string();
    std::string cfg = "Plugin FOLIAN\n";
    cfg += "Inbound " + d + "/in\n";
    cfg += "LocalInbound " + d + "/local\n";
    cfg += "Outbound " + d + "/out\n";
    cfg += "Link 2:5020/1\n  Tic.Password OnePw\nEnd\n";
    cfg += "Link 2:5020/2\n  Tic.Password TwoPw\n  Flavour Hold\nEnd\n";
    cfg += "Link 2:5020/3\nEnd\n";
    cfg += "Link 2:5020/4\n  Tic.Password four\nEnd\n";
    cfg += "Area NODE.FILES\n  FileEcho Yes\n  Links 2:5020/1 2:5020/2 2:5020/3\n";
    cfg += "  Folian.FileInfo.DirFilename " + d + "/files\nEnd\n";
    cfg += "Area OTHER.MAIL\n  Type Jam\n  Path " + d + "/jam/other\n  Links 2:5020/1\nEnd\n";
    WriteConfig(dir.path(), cfg);
    fs::create_directories(dir / "in");
  }

  void Put(const Lines& tic, const std::string& tic_name = "ab000001.tic",
           const std::string& file = "nodelist.z12", const std::string& content = kContent) {
    WriteFile(dir / "in" / tic_name, Text(tic));
    if (!file.empty()) WriteFile(dir / "in" / file, content);
  }

  RunResult Import() { return RunKernel(dir.path(), {"import"}); }

  TempDir dir;
};

struct RefusedCase {
  const char* name;
  void (*change)(Lines*);
  const char* id;
  std::vector<std::string> args;  // after the .tic path
  const char* aside;              // the extension the .tic gets
};

TEST(TicImport, RefusedTicsAreSetAsideAndNothingIsPlaced) {
  const std::vector<RefusedCase> cases = {
      {"wrong crc",
       [](Lines* l) { Set(l, "Crc", "DEADBEEF"); },
       "tic.refused.crc",
       {"nodelist.z12", "DEADBEEF", Hex(ZipCrc(kContent))},
       ".bad"},
      {"wrong size",
       [](Lines* l) { Set(l, "Size", "7"); },
       "tic.refused.size",
       {"nodelist.z12", "7", std::to_string(sizeof kContent - 1)},
       ".bad"},
      {"wrong password",
       [](Lines* l) { Set(l, "Pw", "guess"); },
       "tic.refused.password",
       {"2:5020/1"},
       ".sec"},
      {"no password",
       [](Lines* l) { Drop(l, "Pw"); },
       "tic.refused.password",
       {"2:5020/1"},
       ".sec"},
      {"unknown sender",
       [](Lines* l) { Set(l, "From", "2:5020/77"); },
       "tic.refused.sender",
       {"2:5020/77"},
       ".sec"},
      {"sender not linked to the echo",
       [](Lines* l) {
         Set(l, "From", "2:5020/4");
         Set(l, "Pw", "FOUR");
       },
       "tic.refused.notlinked",
       {"node.files", "2:5020/4"},
       ".bad"},
      {"unknown echo",
       [](Lines* l) { Set(l, "Area", "NO.SUCH"); },
       "tic.refused.area",
       {"NO.SUCH"},
       ".bad"},
      {"a mail area is no file echo",
       [](Lines* l) { Set(l, "Area", "OTHER.MAIL"); },
       "tic.refused.area",
       {"OTHER.MAIL"},
       ".bad"},
      {"file up a folder",
       [](Lines* l) { Set(l, "File", "../nodelist.z12"); },
       "tic.refused.name",
       {"File", "../nodelist.z12"},
       ".sec"},
      {"absolute file",
       [](Lines* l) { Set(l, "File", "/etc/passwd"); },
       "tic.refused.name",
       {"File", "/etc/passwd"},
       ".sec"},
      {"backslash path",
       [](Lines* l) { Set(l, "File", "..\\x"); },
       "tic.refused.name",
       {"File", "..\\x"},
       ".sec"},
      {"replaces up a folder",
       [](Lines* l) { Set(l, "Replaces", "../*"); },
       "tic.refused.name",
       {"Replaces", "../*"},
       ".sec"},
      {"for another node",
       [](Lines* l) { Set(l, "To", "2:5020/5555"); },
       "tic.refused.notforus",
       {"2:5020/5555"},
       ".ntu"},
      {"our address in its Path",
       [](Lines* l) {
         l->emplace_back("Path", "2:5020/9999@fidonet 1765700100 Sun Dec 14 08:01:40 2025 UTC");
         l->emplace_back("Path", "2:5020/1 1765700200 Sun Dec 14 08:03:20 2025 UTC");
       },
       "tic.refused.loop",
       {"2:5020/9999"},
       ".dup"},
      {"no crc line", [](Lines* l) { Drop(l, "Crc"); }, "tic.refused.bad", {"no Crc"}, ".bad"},
      {"line too long",
       [](Lines* l) { Set(l, "Desc", std::string(300, 'x')); },
       "tic.refused.bad",
       {},
       ".bad"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TicNode node;
    Lines tic = GoodTic();
    c.change(&tic);
    node.Put(tic);
    RunResult r = node.Import();
    const RawLogLine* line = r.Find(c.id);
    ASSERT_NE(line, nullptr) << r.console;
    std::string tic_path = (node.dir / "in/ab000001.tic").string();
    ASSERT_GE(line->args.size(), 1u + c.args.size());
    EXPECT_EQ(line->args[0], tic_path);
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(line->args[i + 1], c.args[i]) << i;
    EXPECT_FALSE(r.Has("tic.done"));
    EXPECT_FALSE(r.Has("Folian.msm.file.saved"));
    // Set aside under its new name, the file left where it is, nothing placed or passed on.
    EXPECT_FALSE(fs::exists(node.dir / "in/ab000001.tic"));
    EXPECT_EQ(ReadFile(node.dir / ("in/ab000001" + std::string(c.aside))), Text(tic));
    EXPECT_EQ(ReadFile(node.dir / "in/nodelist.z12"), kContent);
    EXPECT_FALSE(fs::exists(node.dir / "files"));
    EXPECT_FALSE(fs::exists(node.dir / "state/ticout/jobs")) << "no job for a refused .tic";
    EXPECT_NE(r.exit_code, 0);
    // The password is never written to the log.
    EXPECT_EQ(ReadFile(node.dir / "raw.log").find("OnePw"), std::string::npos);
  }
}

TEST(TicImport, SetAsideNeverReplacesAnEarlierOne) {
  TicNode node;
  Lines tic = GoodTic();
  Set(&tic, "Crc", "00000001");
  WriteFile(node.dir / "in/ab000001.bad", "earlier evidence");
  node.Put(tic);
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.aside")) << r.console;
  EXPECT_EQ(ReadFile(node.dir / "in/ab000001.bad"), "earlier evidence");
  EXPECT_EQ(ReadFile(node.dir / "in/ab000001.1.bad"), Text(tic));
}

TEST(TicImport, GoodTicIsPlacedWithItsFactsAndTheInboundIsEmptied) {
  TicNode node;
  Lines tic = GoodTic();
  Set(&tic, "Pw", "onepw");  // any case
  Set(&tic, "area", "NODE.FILES");
  node.Put(tic);
  RunResult r = node.Import();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* done = r.Find("tic.done");
  ASSERT_NE(done, nullptr) << r.console;
  EXPECT_EQ(done->args, (std::vector<std::string>{(node.dir / "in/ab000001.tic").string(),
                                                  "nodelist.z12", "NODE.FILES", "2"}));
  const RawLogLine* saved = r.Find("Folian.msm.file.saved");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->args[0], "nodelist.z12");
  EXPECT_EQ(ReadFile(node.dir / "files/nodelist.z12"), kContent);
  EXPECT_FALSE(fs::exists(node.dir / "in/ab000001.tic"));
  EXPECT_FALSE(fs::exists(node.dir / "in/nodelist.z12"));
}

TEST(TicImport, FolianGetsTheDescriptionSenderAndArea) {
  TicNode node;
  // The area's list shows what FOLIAN was told.
  std::string cfg = ReadFile(node.dir / "trelvane.cfg");
  cfg += "Folian.FileInfo.Folian FILES.BBS\n";
  cfg += "Folian.FileInfo.BBSLines \"@filename|@subject|@sender.address|@echo\"\n";
  WriteFile(node.dir / "trelvane.cfg", cfg);
  node.Put(GoodTic());
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.done")) << r.console;
  EXPECT_NE(
      ReadFile(node.dir / "files/FILES.BBS").find("nodelist.z12|The nodelist|2:5020/1|NODE.FILES"),
      std::string::npos)
      << ReadFile(node.dir / "files/FILES.BBS");
}

TEST(TicImport, MissingFileWaitsThenTheNextRunPlacesIt) {
  TicNode node;
  node.Put(GoodTic(), "ab000001.tic", "");
  RunResult first = node.Import();
  EXPECT_EQ(first.exit_code, 0) << first.console;
  ASSERT_EQ(first.Count("tic.file.waiting"), 1);
  EXPECT_EQ(first.Find("tic.file.waiting")->args,
            (std::vector<std::string>{(node.dir / "in/ab000001.tic").string(), "nodelist.z12"}));
  EXPECT_TRUE(fs::exists(node.dir / "in/ab000001.tic"));
  EXPECT_FALSE(first.Has("tic.aside"));

  WriteFile(node.dir / "in/nodelist.z12", kContent);
  RunResult second = node.Import();
  ASSERT_TRUE(second.Has("tic.done")) << second.console;
  EXPECT_EQ(ReadFile(node.dir / "files/nodelist.z12"), kContent);
}

TEST(TicImport, MissingFileForADayIsSetAside) {
  TicNode node;
  node.Put(GoodTic(), "ab000001.tic", "");
  fs::path tic = node.dir / "in/ab000001.tic";
  fs::last_write_time(tic, fs::last_write_time(tic) - std::chrono::hours(25));
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.refused.missing")) << r.console;
  EXPECT_TRUE(fs::exists(node.dir / "in/ab000001.bad"));
}

TEST(TicImport, ReplacesRemovesMatchingFilesOfTheEchoFolderOnly) {
  TicNode node;
  // Two earlier files of the echo, placed by it.
  for (const std::string old : {"NODELIST.Z05", "nodelist.z06"}) {
    node.Put(GoodTic(old, old), "ab" + old.substr(old.size() - 2) + ".tic", old, old);
    ASSERT_TRUE(node.Import().Has("tic.done")) << old;
  }
  WriteFile(node.dir / "files/readme.txt", "stays");
  WriteFile(node.dir / "files/NODELIST.Z04", "the sysop's own");
  WriteFile(node.dir / "in/nodelist.z07", "in the inbound: not the echo's");
  Lines tic = GoodTic();
  Set(&tic, "Replaces", "NODELIST.Z*");
  node.Put(tic);
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.done")) << r.console;
  EXPECT_EQ(r.Count("tic.replaced"), 2);
  EXPECT_FALSE(fs::exists(node.dir / "files/NODELIST.Z05"));
  EXPECT_FALSE(fs::exists(node.dir / "files/nodelist.z06"));
  EXPECT_EQ(ReadFile(node.dir / "files/nodelist.z12"), kContent);
  EXPECT_EQ(ReadFile(node.dir / "files/readme.txt"), "stays");
  EXPECT_EQ(ReadFile(node.dir / "files/NODELIST.Z04"), "the sysop's own");
  EXPECT_TRUE(fs::exists(node.dir / "in/nodelist.z07"));
}

// Two echoes share a folder with its list, a description file and a file of the sysop: whatever
// the mask, Replaces removes only the files this echo placed there earlier.
TEST(TicImport, ReplacesRemovesOnlyWhatTheEchoPlaced) {
  struct Case {
    const char* mask;
    bool removes_old;  // nodelist.z11, placed by the echo before
  };
  for (const Case& c : {Case{"*", true}, Case{"FILES.BBS", false}, Case{"*.ion", false},
                        Case{"OTHER.Z01", false}, Case{"NODELIST.Z1?", true}}) {
    SCOPED_TRACE(c.mask);
    TicNode node;
    const fs::path files = node.dir / "files";
    std::string cfg = ReadFile(node.dir / "trelvane.cfg");
    cfg += "Folian.FileInfo.Folian FILES.BBS\nFolian.FileInfo.BBSLines \"@filename @subject\"\n";
    cfg += "Area OTHER.FILES\n  FileEcho Yes\n  Links 2:5020/1\n";
    cfg += "  Folian.FileInfo.DirFilename " + files.string() + "\nEnd\n";
    WriteFile(node.dir / "trelvane.cfg", cfg);
    WriteFile(files / "descript.ion", "the sysop's descriptions");
    WriteFile(files / "readme.txt", "the sysop's own");
    Lines other = GoodTic("other.z01", "of the other echo");
    Set(&other, "Area", "OTHER.FILES");
    node.Put(other, "ab000001.tic", "other.z01", "of the other echo");
    ASSERT_TRUE(node.Import().Has("tic.done"));
    node.Put(GoodTic("nodelist.z11", "week 11"), "ab000002.tic", "nodelist.z11", "week 11");
    ASSERT_TRUE(node.Import().Has("tic.done"));
    std::string list = ReadFile(files / "FILES.BBS");
    ASSERT_FALSE(list.empty());

    Lines tic = GoodTic();
    Set(&tic, "Replaces", c.mask);
    node.Put(tic, "ab000003.tic");
    RunResult r = node.Import();
    ASSERT_TRUE(r.Has("tic.done")) << r.console;
    EXPECT_EQ(r.Count("tic.replaced"), c.removes_old ? 1 : 0) << r.console;
    EXPECT_EQ(fs::exists(files / "nodelist.z11"), !c.removes_old);
    if (c.removes_old && r.Has("tic.replaced")) {
      EXPECT_EQ(r.Find("tic.replaced")->args,
                (std::vector<std::string>{"nodelist.z11", files.string(), "nodelist.z12"}));
    }
    EXPECT_EQ(ReadFile(files / "nodelist.z12"), kContent);
    EXPECT_EQ(ReadFile(files / "other.z01"), "of the other echo");
    EXPECT_EQ(ReadFile(files / "descript.ion"), "the sysop's descriptions");
    EXPECT_EQ(ReadFile(files / "readme.txt"), "the sysop's own");
    EXPECT_EQ(ReadFile(files / "FILES.BBS").rfind(list, 0), 0u);
  }
}

// Replaces finds the file where folian put it: under the name packing gave it (never the file
// just placed) and in the folder named for the echo as configured, whatever the case of the .tic's
// Area.
TEST(TicImport, ReplacesFindsTheFileWhereFolianPlacedIt) {
  struct Case {
    const char* name;
    const char* keys;  // of the area NODE.FILES
    const char* area;  // of the .tic
    const char* first;
    const char* second;
    const char* mask;
    const char* old_placed;  // where folian put the first file, under files/
    const char* new_placed;  // ... and the second
  };
  const Case cases[] = {
      {"packed", "  Folian.FileInfo.Packer ZIP\n", "NODE.FILES", "readme.txt", "readme.txt",
       "readme.*", "readme.zip", "readme.zip"},
      {"area in another case", "", "node.files", "nodelist.z11", "nodelist.z12", "nodelist.z1?",
       "NODE.FILES/nodelist.z11", "NODE.FILES/nodelist.z12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicNode node;
    std::string cfg = ReadFile(node.dir / "trelvane.cfg");
    const std::string folder_key = "  Folian.FileInfo.DirFilename " + (node.dir / "files").string();
    cfg.replace(cfg.find(folder_key), folder_key.size(),
                std::string(c.keys) + folder_key + (*c.keys == '\0' ? "/@echo" : ""));
    cfg += "Include " + (fs::path(TV_SOURCE_DIR) / "examples/conf/archivers.cfg").string() + "\n";
    WriteFile(node.dir / "trelvane.cfg", cfg);
    Lines first = GoodTic(c.first, "first");
    Set(&first, "Area", c.area);
    node.Put(first, "ab000001.tic", c.first, "first");
    ASSERT_TRUE(node.Import().Has("tic.done"));
    ASSERT_TRUE(fs::exists(node.dir / "files" / c.old_placed));
    const std::string second_content = "the second, longer than the first";
    Lines second = GoodTic(c.second, second_content);
    Set(&second, "Area", c.area);
    Set(&second, "Replaces", c.mask);
    node.Put(second, "ab000002.tic", c.second, second_content);
    RunResult r = node.Import();
    ASSERT_TRUE(r.Has("tic.done")) << r.console;
    ASSERT_TRUE(fs::exists(node.dir / "files" / c.new_placed)) << r.console;
    if (std::string(c.old_placed) != c.new_placed) {
      EXPECT_FALSE(fs::exists(node.dir / "files" / c.old_placed));
      EXPECT_EQ(r.Count("tic.replaced"), 1) << r.console;
    } else {
      EXPECT_FALSE(r.Has("tic.replaced")) << r.console;
    }
  }
}

TEST(TicImport, FailedPlacementKeepsTheTicAndPassesNothingOn) {
  TicNode node;
  // The echo's folder cannot be made: a file holds its name.
  WriteFile(node.dir / "files", "no folder");
  node.Put(GoodTic());
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.place.failed")) << r.console;
  EXPECT_TRUE(fs::exists(node.dir / "in/ab000001.tic"));
  EXPECT_TRUE(fs::exists(node.dir / "in/nodelist.z12"));
  EXPECT_TRUE(FilesIn(node.dir / "state/ticout/jobs").empty());
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0002.hlo"));
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0003.flo"));
}

TEST(TicImport, NoRegularTicIsLeftAlone) {
  TicNode node;
  fs::path fifo = node.dir / "in/fifo0001.tic";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  WriteFile(node.dir / "elsewhere.tic", Text(GoodTic()));
  fs::create_symlink(node.dir / "elsewhere.tic", node.dir / "in/link0001.tic");
  RunResult r = node.Import();
  EXPECT_EQ(r.Count("tic.not.file"), 2) << r.console;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(node.dir / "in/link0001.tic")));
  EXPECT_FALSE(r.Has("tic.aside"));
}

// The lines of a .tic written for a link, read back here: keyword and value, and whether every
// line ended CR LF.
struct ReadTic {
  std::vector<std::pair<std::string, std::string>> lines;
  bool crlf = true;
  std::vector<std::string> All(const std::string& keyword) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.first == keyword) out.push_back(l.second);
    return out;
  }
};

ReadTic ParseWrittenTic(const std::string& text) {
  ReadTic t;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.back() != '\r')
      t.crlf = false;
    else
      line.pop_back();
    size_t blank = line.find(' ');
    t.lines.emplace_back(line.substr(0, blank),
                         blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  return t;
}

std::vector<std::string> FlowLines(const fs::path& flow) {
  std::vector<std::string> out;
  std::string text = ReadFile(flow);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(TicImport, PassedOnToTwoLinksAsHardLinksOfOneFile) {
  TicNode node;
  node.Put(GoodTic());
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.done")) << r.console;
  EXPECT_EQ(r.Count("tic.listed"), 2);
  // The sender gets nothing back; link 4 does not carry the echo.
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0001.flo"));
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0004.flo"));

  struct Want {
    const char* flow;
    const char* to;
    std::vector<std::string> pw;
  };
  std::vector<struct stat> data_stats;
  for (const Want& w : {Want{"out/139c0002.hlo", "2:5020/2", {"TwoPw"}},
                        Want{"out/139c0003.flo", "2:5020/3", {}}}) {
    SCOPED_TRACE(w.flow);
    std::vector<std::string> flow = FlowLines(node.dir / w.flow);
    ASSERT_EQ(flow.size(), 2u);
    // The file, then its .tic, both removed by the mailer after sending.
    ASSERT_EQ(flow[0].substr(0, 1), "^");
    ASSERT_EQ(flow[1].substr(0, 1), "^");
    fs::path data = flow[0].substr(1), tic = flow[1].substr(1);
    EXPECT_EQ(data.filename(), "nodelist.z12");
    EXPECT_EQ(tic.extension(), ".tic");
    EXPECT_EQ(ReadFile(data), kContent);
    struct stat st {};
    ASSERT_EQ(lstat(data.c_str(), &st), 0);
    data_stats.push_back(st);

    ReadTic t = ParseWrittenTic(ReadFile(tic));
    EXPECT_TRUE(t.crlf);
    EXPECT_EQ(t.All("From"), (std::vector<std::string>{"2:5020/9999"}));
    EXPECT_EQ(t.All("To"), (std::vector<std::string>{w.to}));
    EXPECT_EQ(t.All("Pw"), w.pw);
    EXPECT_EQ(t.All("Magic"), std::vector<std::string>{});
    EXPECT_EQ(t.All("X-Custom"), (std::vector<std::string>{"keep me"}));
    EXPECT_EQ(t.All("Area"), (std::vector<std::string>{"node.files"}));
    EXPECT_EQ(t.All("Crc"), (std::vector<std::string>{Hex(ZipCrc(kContent))}));
    EXPECT_EQ(t.All("LDesc"), (std::vector<std::string>{"  art line  "}));
    EXPECT_EQ(t.All("Seenby"),
              (std::vector<std::string>{"2:5020/1", "2:5020/2", "2:5020/3", "2:5020/9999"}));
    std::vector<std::string> path = t.All("Path");
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], "2:5020/1 1765700000 Sun Dec 14 08:00:00 2025 UTC");
    EXPECT_EQ(path[1].rfind("2:5020/9999 ", 0), 0u) << path[1];
    EXPECT_NE(path[1].find(" UTC trelvane"), std::string::npos) << path[1];
    long stamp = std::stol(path[1].substr(12));
    EXPECT_LE(std::labs(stamp - static_cast<long>(std::time(nullptr))), 3600);
  }
  ASSERT_EQ(data_stats.size(), 2u);
  // One inode for both links, and nothing else holds it (no job, no inbound copy).
  EXPECT_EQ(data_stats[0].st_ino, data_stats[1].st_ino);
  EXPECT_EQ(data_stats[0].st_dev, data_stats[1].st_dev);
  EXPECT_EQ(data_stats[0].st_nlink, 2u);
  EXPECT_TRUE(FilesIn(node.dir / "state/ticout/jobs").empty());
}

TEST(TicImport, SeenbyLinksAreSkippedAndABusyLinkWaitsForTheNextRun) {
  TicNode node;
  Lines tic = GoodTic();
  tic.emplace_back("Seenby", "2:5020/3");  // already has it
  node.Put(tic);
  WriteFile(node.dir / "out/139c0002.bsy", std::to_string(getpid()) + "\n");
  RunResult first = node.Import();
  ASSERT_TRUE(first.Has("tic.done")) << first.console;
  const RawLogLine* busy = first.Find("tic.link.busy");
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->args[0], "2:5020/2.0");
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0002.hlo"));
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0003.flo"));
  // The inbound is empty; the job keeps the file for the busy link.
  EXPECT_FALSE(fs::exists(node.dir / "in/nodelist.z12"));
  EXPECT_EQ(FilesIn(node.dir / "state/ticout/jobs").size(), 1u);

  fs::remove(node.dir / "out/139c0002.bsy");
  RunResult second = node.Import();
  ASSERT_TRUE(second.Has("tic.listed")) << second.console;
  std::vector<std::string> flow = FlowLines(node.dir / "out/139c0002.hlo");
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(ReadFile(flow[0].substr(1)), kContent);
  EXPECT_TRUE(FilesIn(node.dir / "state/ticout/jobs").empty());
  EXPECT_FALSE(fs::exists(node.dir / "out/139c0002.bsy"));
}

TEST(TicImport, SameNameWaitingForALinkGoesIntoANumberedFolder) {
  TicNode node;
  node.Put(GoodTic());
  ASSERT_TRUE(node.Import().Has("tic.done"));
  // The mailer has not sent the first one yet: a second file of the same name arrives.
  const std::string second = "The nodelist of the next week\n";
  node.Put(GoodTic("nodelist.z12", second), "ab000002.tic", "nodelist.z12", second);
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.done")) << r.console;
  std::vector<std::string> flow = FlowLines(node.dir / "out/139c0003.flo");
  ASSERT_EQ(flow.size(), 4u);
  EXPECT_EQ(ReadFile(flow[0].substr(1)), kContent);
  EXPECT_EQ(ReadFile(flow[2].substr(1)), second);
  EXPECT_EQ(fs::path(flow[2].substr(1)).parent_path().filename(), "1");
}

// A session without a password proves nothing of the sender: a .tic in Inbound.Insecure is taken
// only from a link that has neither Password nor Tic.Password, whatever Pw it carries.
TEST(TicImport, InsecureInboundTakesOnlyLinksWithoutPasswords) {
  struct Case {
    const char* name;
    const char* from;
    const char* pw;
    bool taken;
  };
  for (const Case& c : {Case{"Tic.Password, the right Pw", "2:5020/1", "OnePw", false},
                        Case{"session Password only, no Pw", "2:5020/5", "", false},
                        Case{"no password at all", "2:5020/3", "", true}}) {
    SCOPED_TRACE(c.name);
    TicNode node;
    std::string cfg = ReadFile(node.dir / "trelvane.cfg");
    const std::string links = "Links 2:5020/1 2:5020/2 2:5020/3";
    cfg.replace(cfg.find(links), links.size(), links + " 2:5020/5");
    cfg += "Link 2:5020/5\n  Password Sess5\nEnd\n";
    cfg += "Inbound.Insecure " + (node.dir / "insecure").string() + "\n";
    WriteFile(node.dir / "trelvane.cfg", cfg);
    Lines tic = GoodTic();
    Set(&tic, "From", c.from);
    Set(&tic, "Origin", c.from);
    Set(&tic, "Seenby", c.from);
    if (*c.pw == '\0')
      Drop(&tic, "Pw");
    else
      Set(&tic, "Pw", c.pw);
    WriteFile(node.dir / "insecure/ab000001.tic", Text(tic));
    WriteFile(node.dir / "insecure/nodelist.z12", kContent);
    RunResult r = node.Import();
    if (c.taken) {
      EXPECT_TRUE(r.Has("tic.done")) << r.console;
      EXPECT_EQ(ReadFile(node.dir / "files/nodelist.z12"), kContent);
      continue;
    }
    const RawLogLine* line = r.Find("tic.refused.insecure");
    ASSERT_NE(line, nullptr) << r.console;
    EXPECT_EQ(line->args,
              (std::vector<std::string>{(node.dir / "insecure/ab000001.tic").string(), c.from}));
    EXPECT_EQ(ReadFile(node.dir / "insecure/ab000001.sec"), Text(tic));
    EXPECT_EQ(ReadFile(node.dir / "insecure/nodelist.z12"), kContent);
    EXPECT_FALSE(fs::exists(node.dir / "files"));
    EXPECT_TRUE(FilesIn(node.dir / "state/ticout/jobs").empty());
    EXPECT_NE(r.exit_code, 0);
  }
}

// A file hatched here (From one of our addresses) in LocalInbound needs no password and goes to
// every link of the echo; the same .tic in the mailer's inbound is refused.
TEST(TicImport, OwnHatchedFileFromLocalInboundGoesToEveryLink) {
  TicNode node;
  Lines tic = GoodTic();
  Set(&tic, "From", "2:5020/9999");
  Set(&tic, "Origin", "2:5020/9999");
  Drop(&tic, "Seenby");
  Drop(&tic, "Path");
  Drop(&tic, "Pw");
  WriteFile(node.dir / "local/hatched1.tic", Text(tic));
  WriteFile(node.dir / "local/nodelist.z12", kContent);
  node.Put(tic, "ab000009.tic", "");
  RunResult r = node.Import();
  const RawLogLine* done = r.Find("tic.done");
  ASSERT_NE(done, nullptr) << r.console;
  EXPECT_EQ(done->args[3], "3");
  EXPECT_TRUE(r.Has("tic.refused.sender"));
  EXPECT_TRUE(fs::exists(node.dir / "in/ab000009.sec"));
  for (const char* flow : {"out/139c0001.flo", "out/139c0002.hlo", "out/139c0003.flo"})
    EXPECT_EQ(FlowLines(node.dir / flow).size(), 2u) << flow;
}

// An inbound on another file system than the state folder: the job holds one copy, and the links
// share it.
TEST(TicImport, InboundOnAnotherFileSystemIsCopiedOnce) {
  TicNode node;
  std::string templ = "/dev/shm/trelvane-tic-XXXXXX";
  if (!fs::is_directory("/dev/shm") || mkdtemp(templ.data()) == nullptr)
    GTEST_SKIP() << "no /dev/shm to hold an inbound on another file system";
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{templ};
  struct stat a {
  }, b{};
  if (stat(templ.c_str(), &a) != 0 || stat(node.dir.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm is on the same file system as " << node.dir.path();
  std::string cfg = ReadFile(node.dir / "trelvane.cfg");
  std::string from = "Inbound " + (node.dir / "in").string() + "\n";
  cfg.replace(cfg.find(from), from.size(), "Inbound " + templ + "\n");
  WriteFile(node.dir / "trelvane.cfg", cfg);
  WriteFile(fs::path(templ) / "ab000001.tic", Text(GoodTic()));
  WriteFile(fs::path(templ) / "nodelist.z12", kContent);
  RunResult r = node.Import();
  ASSERT_TRUE(r.Has("tic.done")) << r.console;
  EXPECT_EQ(r.Count("tic.file.copied"), 1);
  std::vector<std::string> two = FlowLines(node.dir / "out/139c0002.hlo");
  std::vector<std::string> three = FlowLines(node.dir / "out/139c0003.flo");
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(three.size(), 2u);
  struct stat x {
  }, y{};
  ASSERT_EQ(stat(two[0].substr(1).c_str(), &x), 0);
  ASSERT_EQ(stat(three[0].substr(1).c_str(), &y), 0);
  EXPECT_EQ(x.st_ino, y.st_ino);
  EXPECT_EQ(x.st_nlink, 2u);
  EXPECT_EQ(ReadFile(two[0].substr(1)), kContent);
  EXPECT_TRUE(FilesIn(templ).empty());
}

// A run killed after it kept the job but before it removed the inbound .tic: the next run knows
// the .tic by its bytes, removes it with its file and makes no second job.
TEST(TicImport, InboundTicOfAKeptJobIsRemovedNotPassedOnTwice) {
  TicNode node;
  for (const char* flag : {"out/139c0002.bsy", "out/139c0003.bsy"})
    WriteFile(node.dir / flag, std::to_string(getpid()) + "\n");
  node.Put(GoodTic());
  ASSERT_TRUE(node.Import().Has("tic.done"));
  ASSERT_EQ(FilesIn(node.dir / "state/ticout/jobs").size(), 1u);
  node.Put(GoodTic());  // as the killed run left it
  RunResult r = node.Import();
  const RawLogLine* finished = r.Find("tic.inbound.finished");
  ASSERT_NE(finished, nullptr) << r.console;
  EXPECT_EQ(finished->args[0], (node.dir / "in/ab000001.tic").string());
  EXPECT_FALSE(r.Has("tic.done"));
  EXPECT_TRUE(FilesIn(node.dir / "in").empty());
  EXPECT_EQ(FilesIn(node.dir / "state/ticout/jobs").size(), 1u);
  // Killed between the removal of the .tic and that of its file: the file alone is known by its
  // inode and goes too.
  fs::path job = node.dir / "state/ticout/jobs" / FilesIn(node.dir / "state/ticout/jobs")[0];
  fs::create_hard_link(job / "file", node.dir / "in/nodelist.z12");
  r = node.Import();
  finished = r.Find("tic.inbound.finished");
  ASSERT_NE(finished, nullptr) << r.console;
  EXPECT_EQ(finished->args[0], (node.dir / "in/nodelist.z12").string());
  EXPECT_TRUE(FilesIn(node.dir / "in").empty());
  EXPECT_EQ(ReadFile(job / "file"), kContent);
  // A new .tic of the same name and other bytes is a new file, not the kept one.
  Lines next = GoodTic();
  Set(&next, "Desc", "Another week");
  node.Put(next);
  r = node.Import();
  EXPECT_FALSE(r.Has("tic.inbound.finished"));
  EXPECT_TRUE(r.Has("tic.done"));
  EXPECT_EQ(FilesIn(node.dir / "state/ticout/jobs").size(), 2u);
}

// The program killed at random points while it handles .tic files, then run again: every file is
// placed and reaches each link exactly once, with its own .tic, and nothing is left in the inbound
// or half made in the state folder.
TEST(TicImport, KilledAtRandomPointsNoFileIsLostOrSentTwice) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> us(1000, 120000);
  constexpr int kFiles = 4;
  int kills = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TicNode node;
    std::map<std::string, std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "file" + std::to_string(i) + ".zip";
      std::string content = "content " + std::to_string(i) + std::string(2000 * i, 'x');
      contents[name] = content;
      node.Put(GoodTic(name, content), "ab00000" + std::to_string(i) + ".tic", name, content);
    }
    if (RunAndKill(node.dir.path(), {"import"}, std::chrono::microseconds(us(rng)))) ++kills;
    // What a sysop does after a crash before the mailer and trelvane run again: the busy flags of
    // the dead run go (one killed before it wrote its pid would otherwise wait for its age).
    for (const std::string& name : FilesIn(node.dir / "out"))
      if (fs::path(name).extension() == ".bsy") fs::remove(node.dir / "out" / name);
    RunResult r = node.Import();
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_TRUE(FilesIn(node.dir / "in").empty());
    EXPECT_TRUE(FilesIn(node.dir / "state/ticout/jobs").empty());
    for (const auto& [name, content] : contents)
      EXPECT_EQ(ReadFile(node.dir / "files" / name), content) << name;
    for (const char* flow : {"out/139c0002.hlo", "out/139c0003.flo"}) {
      std::map<std::string, int> sent;
      int tics = 0;
      for (const std::string& line : FlowLines(node.dir / flow)) {
        ASSERT_EQ(line.substr(0, 1), "^") << line;
        fs::path p = line.substr(1);
        if (p.extension() == ".tic") {
          ++tics;
          ReadTic t = ParseWrittenTic(ReadFile(p));
          ASSERT_EQ(t.All("File").size(), 1u);
          EXPECT_TRUE(contents.count(t.All("File")[0]));
          continue;
        }
        ++sent[p.filename().string()];
        EXPECT_EQ(ReadFile(p), contents[p.filename().string()]) << p;
      }
      EXPECT_EQ(tics, kFiles) << flow;
      for (const auto& [name, content] : contents) EXPECT_EQ(sent[name], 1) << flow << " " << name;
    }
  }
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace tv::test
