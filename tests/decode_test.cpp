// Files carried in messages as UUE, decoded by the real kernel and handed to the real folian and
// hatcher plug-ins (loaded in this process from a real configuration); the files they place are
// read back from disk, and the raw log is checked by identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/decode/file_decoder.h"
#include "kernel/decode/uue.h"
#include "kernel/kernel_state.h"
#include "kernel/log.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/plugin_host.h"
#include "kernel/services/builtin_services.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

// uuencode of `bytes` as data lines (45 bytes a line, backquote for zero).
std::vector<std::string> UueLines(const std::string& bytes) {
  // Maps a 6-bit value, or the line length, to its printable character. Zero becomes a backquote
  // instead of a blank, and anything else is offset by 32, so a 45-byte line starts with 'M' and a
  // 10-byte line with '*'.
  auto enc = [](int v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  std::vector<std::string> lines;
  // Each data line carries at most 45 input bytes, so 1000 bytes give 22 full lines and a last one
  // of 10 bytes.
  for (size_t pos = 0; pos < bytes.size(); pos += 45) {
    size_t n = std::min<size_t>(45, bytes.size() - pos);
    std::string line(1, enc(static_cast<int>(n)));
    // Bytes are taken three at a time, and a short final group is padded with zero bytes. A full
    // line is therefore 1 length character plus 15 groups of 4, 61 characters in all.
    for (size_t i = 0; i < n; i += 3) {
      unsigned char b[3] = {0, 0, 0};
      for (size_t j = 0; j < 3 && i + j < n; ++j)
        b[j] = static_cast<unsigned char>(bytes[pos + i + j]);
      // The group's 24 bits are split into four 6-bit values, high bits first.
      line += enc(b[0] >> 2);
      line += enc(((b[0] & 3) << 4) | (b[1] >> 4));
      line += enc(((b[1] & 15) << 2) | (b[2] >> 6));
      line += enc(b[2] & 63);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Payload(size_t size) {
  std::string s;
  // Byte i is (7i + i/251) mod 256, so byte 0 is 0, byte 1 is 7 and byte 251 is 222. A payload of
  // 300 bytes already holds LF at byte 38 and CR at byte 75.
  for (size_t i = 0; i < size; ++i) s.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  return s;
}

uint16_t SectionSum(const std::vector<std::string>& lines) {
  uint16_t sum = 0;
  // Each line is summed followed by a newline, and the running 16-bit sum is carried from line to
  // line. The value thus belongs to the section as written with LF line ends.
  for (const std::string& l : lines) sum = BsdSum(BsdSum(sum, l), "\n");
  return sum;
}

uint64_t SectionSize(const std::vector<std::string>& lines) {
  uint64_t size = 0;
  // One byte per line is added for its newline, so "begin 644 X" and "end" give 12 + 4 = 16.
  for (const std::string& l : lines) size += l.size() + 1;
  return size;
}

// The encoded lines sit between a MSGID kludge and a greeting line before them and a tearline and
// origin after them. The decoder has to pick the block out of ordinary message text, and number
// and sender are the same in every message.
StoredMessage Message(const std::string& subject, std::vector<std::string> body) {
  StoredMessage m;
  m.number = 7;
  m.from_name = "Ivan Petrov";
  m.to_name = "All";
  m.subject = subject;
  m.from = FtnAddress{2, 5020, 77, 0};
  m.lines = {"\x01MSGID: 2:5020/77 12345678", "Hello, here is a file."};
  for (std::string& l : body) m.lines.push_back(std::move(l));
  m.lines.push_back("--- test");
  m.lines.push_back(" * Origin: test (2:5020/77)");
  return m;
}

// A whole file in one message.
std::vector<std::string> WholeFile(const std::string& name, const std::string& bytes) {
  std::vector<std::string> body = {"begin 644 " + name};
  for (std::string& l : UueLines(bytes)) body.push_back(l);
  // The lone backquote is the zero-length data line that comes before "end".
  body.push_back("`");
  body.push_back("end");
  return body;
}

// A file cut into `parts` sections the way the R.E.M. DOS encoder writes them: a section header,
// the section's lines and its `sum -r/size` line; the last also carries the whole-file sum.
std::vector<std::vector<std::string>> RemSections(const std::string& name, const std::string& bytes,
                                                  int parts) {
  // The whole begin-to-end block is built first and then cut, so the begin line falls into the
  // first section and "end" into the last.
  std::vector<std::string> all = {"begin 644 " + name};
  for (std::string& l : UueLines(bytes)) all.push_back(l);
  all.push_back("`");
  all.push_back("end");
  std::vector<std::vector<std::string>> out;
  // This is the number of lines per section, rounded up. For example, 9000 bytes make 200 data
  // lines plus begin, backquote and end, 203 lines, which three parts split as 68, 68 and 67.
  size_t per = (all.size() + parts - 1) / parts;
  for (int p = 0; p < parts; ++p) {
    // Both ends are clamped to the block's size, so a trailing section past the end comes out
    // empty instead of overrunning.
    std::vector<std::string> section(all.begin() + std::min(all.size(), p * per),
                                     all.begin() + std::min(all.size(), (p + 1) * per));
    std::vector<std::string> body = {"section " + std::to_string(p + 1) +
                                     " of uuencode 5.25 of file " + name + "    by R.E.M."};
    body.push_back("");
    body.insert(body.end(), section.begin(), section.end());
    body.push_back("");
    // The section's sum and size cover only its own lines, each followed by a newline.
    body.push_back("sum -r/size " + std::to_string(SectionSum(section)) + "/" +
                   std::to_string(SectionSize(section)) + " section (from \"begin\" to \"end\")");
    // Only the last section carries the sum and size of the raw bytes, so the whole file can be
    // checked only once every section is in.
    if (p == parts - 1)
      body.push_back("sum -r/size " + std::to_string(BsdSum(0, bytes)) + "/" +
                     std::to_string(bytes.size()) + " entire input file");
    out.push_back(body);
  }
  return out;
}

// Each test starts with a freshly loaded kernel and both file plug-ins over its own temporary
// folder. A test may call Stop and Start again to act as a later run that finds what the first one
// left on disk.
class Decode : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }
  // Stop is guarded by started_, so a test that restarted the kernel is stopped once. A Start
  // whose assertions failed part-way is not undone.
  void TearDown() override { Stop(); }

  // `extra` is appended after the three standard areas, as global keys or further Area blocks.
  void Start(const std::string& extra) {
    kernelInit();
    std::string cfg;
    cfg += "Plugin FOLIAN\nPlugin HATCHER\n";
    cfg += "Folian.Repack.Directory " + (dir_ / "repack.f").string() + "\n";
    cfg += "Hatcher.Repack.Directory " + (dir_ / "repack.h").string() + "\n";
    // The "@echo" in the folder takes the area's name, which is why Placed reads files/UUE.FILES.
    cfg += "Area UUE.FILES\n  Decode Folian\n  Folian.FileInfo.DirFilename " +
           (dir_ / "files" / "@echo").string() + "\nEnd\n";
    cfg +=
        "Area UUE.HATCH\n  Decode hatcher\n  Hatcher.Fileecho NODE.HATCH\n"
        "  Hatcher.Fileecho.Inbound " +
        (dir_ / "outbound").string() + "\nEnd\n";
    // This area names a service that no loaded plug-in offers.
    cfg += "Area UUE.ODD\n  Decode Nobody\nEnd\n";
    cfg += extra;
    fs::path path = test::WriteConfig(dir_.path(), cfg);
    std::string error;
    // A failing ASSERT here only returns from Start. started_ then stays false, and TearDown skips
    // Stop.
    ASSERT_TRUE(ConfigLoad(path.string(), &error)) << error;
    LogOpen({"", (dir_ / "raw.log").string(), ""});
    ServicesStart();
    PluginsLoad();
    // These checks confirm that loading registered both services the areas' Decode keys name.
    ASSERT_TRUE(ServiceAvailable("FOLIAN"));
    ASSERT_TRUE(ServiceAvailable("HATCHER"));
    started_ = true;
  }
  void Stop() {
    if (!started_) return;
    PluginsUnload();
    ServicesStop();
    LogClose();
    ConfigReset();
    started_ = false;
  }
  void Offer(const std::string& area, const StoredMessage& m) {
    OfferMessageForDecoding(area, k::CfgFindArea(area), m);
  }
  int LogCount(std::string_view id) {
    int n = 0;
    // The whole raw log is read again on each call, so the count covers everything logged so far,
    // not only the last offer.
    for (const test::RawLogLine& l : test::ReadRawLog(dir_ / "raw.log")) n += l.id == id;
    return n;
  }
  const test::RawLogLine* LastLog(std::string_view id) {
    // The match is kept in a function-level static so the returned pointer outlives the call. Each
    // call overwrites it, so a result must be used before the next LastLog call.
    static test::RawLogLine found;
    bool any = false;
    for (const test::RawLogLine& l : test::ReadRawLog(dir_ / "raw.log"))
      if (l.id == id) found = l, any = true;
    return any ? &found : nullptr;
  }
  // Regular files under the test folder, relative, leaving out the configuration and the logs.
  std::set<std::string> Files() {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), dir_.path()).string();
      if (rel == "trelvane.cfg" || rel == "raw.log" || rel == "trelvane.log") continue;
      // State the services keep (serial numbers ...) is no output; temporary and waiting files
      // under state/tmp and state/decode are.
      if (rel.rfind("state/", 0) == 0 && rel.rfind("state/tmp/", 0) != 0 &&
          rel.rfind("state/decode/", 0) != 0)
        continue;
      out.insert(rel);
    }
    return out;
  }
  std::string Placed(const std::string& name) {
    // The tests take an empty result to mean nothing was placed.
    return test::ReadFile(dir_ / "files" / "UUE.FILES" / name);
  }

  test::TempDir dir_;
  // This is set only after Start has passed all its assertions.
  bool started_ = false;
};

TEST_F(Decode, WholeFileReachesFolianAndHatcherAndTheTemporaryFolderGoes) {
  std::string bytes = Payload(1000);
  Offer("UUE.FILES", Message("hello", WholeFile("HELLO.BIN", bytes)));
  EXPECT_EQ(Placed("HELLO.BIN"), bytes);
  ASSERT_NE(LastLog("decode.file"), nullptr);
  // The arguments are name, area, size and the service in upper case, although the area's Decode
  // key says "Folian".
  EXPECT_EQ(LastLog("decode.file")->args,
            (std::vector<std::string>{"HELLO.BIN", "UUE.FILES", "1000", "FOLIAN"}));
  EXPECT_EQ(LogCount("folian.msm.start"), 1);

  Offer("UUE.HATCH", Message("hello", WholeFile("other.bin", bytes)));
  EXPECT_EQ(test::ReadFile(dir_ / "outbound" / "other.bin"), bytes);
  EXPECT_EQ(LogCount("hatcher.msm.start"), 1);

  // Nothing but the two placed files stays behind: the temporary folders are gone.
  EXPECT_EQ(Files(), (std::set<std::string>{"files/UUE.FILES/HELLO.BIN", "outbound/other.bin"}));
}

TEST_F(Decode, MessagesWithoutFilesAndAreasWithoutAServiceAreLeftAlone) {
  // "M but no data" starts like a full data line but has no begin line before it, so no file may
  // come of it.
  Offer("UUE.FILES", Message("just text", {"Nothing to see here", "M but no data"}));
  Offer("UUE.ODD", Message("odd", WholeFile("a.bin", Payload(10))));
  // A begin line without end and without any part number cannot be completed.
  std::vector<std::string> cut = WholeFile("cut.bin", Payload(500));
  // This keeps the begin line and three of the twelve data lines that 500 bytes need, with no
  // backquote line and no end.
  cut.resize(4);
  Offer("UUE.FILES", Message("cut", cut));
  EXPECT_EQ(LogCount("decode.file"), 0);
  EXPECT_EQ(LogCount("decode.bad.service"), 1);
  EXPECT_EQ(LogCount("decode.unfinished"), 1);
  // No file is placed, and no temporary or waiting piece remains.
  EXPECT_TRUE(Files().empty());
}

TEST_F(Decode, SubjectNumberedPartsOutOfOrderAcrossTwoRuns) {
  std::string bytes = Payload(5000);
  std::vector<std::string> body = WholeFile("set.zip", bytes);
  // 5000 bytes give 112 data lines, which is 115 lines with begin, backquote and end. 115/3+1 =
  // 39, so the parts have 39, 39 and 37 lines.
  size_t per = body.size() / 3 + 1;
  auto part = [&](int p) {
    std::vector<std::string> lines(body.begin() + std::min(body.size(), p * per),
                                   body.begin() + std::min(body.size(), (p + 1) * per));
    // Part number and count live only in the subject, as in "set.zip [2/3]"; the bodies carry no
    // headers.
    return Message("set.zip [" + std::to_string(p + 1) + "/3]", lines);
  };
  // Parts 3 and 1 arrive first, leaving a gap.
  Offer("UUE.FILES", part(2));
  Offer("UUE.FILES", part(0));
  FinishDecoding();  // default: fourteen days, nothing dropped
  EXPECT_EQ(LogCount("decode.part.stored"), 2);
  // Stop and Start act as a new run over the same folder, where the missing part must complete the
  // set from what was stored.
  Stop();
  Start("");
  EXPECT_TRUE(Placed("set.zip").empty());
  Offer("UUE.FILES", part(1));
  EXPECT_EQ(Placed("set.zip"), bytes);
  // Once the set is whole, its stored parts are gone: the folder is absent or empty.
  EXPECT_FALSE(fs::exists(dir_ / "state" / "decode") && !fs::is_empty(dir_ / "state" / "decode"));
}

TEST_F(Decode, RemSectionsAreCheckedAgainstTheirSums) {
  std::string bytes = Payload(9000);
  auto sections = RemSections("REM.ARJ", bytes, 3);
  // The sections arrive in the order 2, 3, 1, so the set completes only when the first comes.
  Offer("UUE.FILES", Message("REM.ARJ", sections[1]));
  Offer("UUE.FILES", Message("REM.ARJ", sections[2]));
  Offer("UUE.FILES", Message("REM.ARJ", sections[0]));
  EXPECT_EQ(Placed("REM.ARJ"), bytes);
  EXPECT_EQ(LogCount("decode.checksum.bad"), 0);

  // One character of the middle section changed (still a valid data line): the set is refused.
  auto bad = RemSections("BAD.ARJ", bytes, 3);
  for (std::string& line : bad[1]) {
    // A 61-character line starting with 'M' is a full 45-byte data line, so the change lands in
    // data and not in a header or sum line.
    if (line.size() == 61 && line[0] == 'M') {
      // 'A' and 'B' are both valid data characters, so the line still decodes and only the section
      // sum reveals the change.
      line[10] = line[10] == 'A' ? 'B' : 'A';
      break;
    }
  }
  for (int p : {0, 1, 2}) Offer("UUE.FILES", Message("BAD.ARJ", bad[p]));
  EXPECT_TRUE(Placed("BAD.ARJ").empty());
  ASSERT_NE(LastLog("decode.checksum.bad"), nullptr);
  EXPECT_EQ(LastLog("decode.checksum.bad")->args[0], "BAD.ARJ");
}

TEST_F(Decode, WholeFileSumMismatchIsRefused) {
  std::string bytes = Payload(300);
  std::vector<std::string> body = WholeFile("sum.bin", bytes);
  // The sum is raised by one and masked to 16 bits, so 65535 becomes 0 and the value stays a
  // possible sum that differs from the true one.
  body.push_back("sum -r/size " + std::to_string((BsdSum(0, bytes) + 1) & 0xFFFF) +
                 "/300 entire input file");
  Offer("UUE.FILES", Message("sum", body));
  EXPECT_TRUE(Placed("sum.bin").empty());
  EXPECT_EQ(LogCount("decode.checksum.bad"), 1);
}

TEST_F(Decode, HostileNamesNeverLeaveTheAreaFolder) {
  struct Case {
    std::string name;
    std::string placed;  // "" : refused
  };
  // Path parts are dropped down to the last component and control bytes removed, and a 300-byte
  // name is cut to 255. ".." and "dir/.." leave no file name and are refused.
  const Case cases[] = {
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"a\x01"
       "b\x1b[2J.txt",
       "ab[2J.txt"},
      {std::string(300, 'n'), std::string(255, 'n')},
      {"..", ""},
      {"dir/..", ""},
  };
  // This records whether "x" already existed two folders up, so only a newly written one counts.
  bool x_before = fs::exists(dir_.path().parent_path().parent_path() / "x");
  std::set<std::string> expected;
  for (const Case& c : cases) {
    // Each content names its expected placed file, so a mix-up between cases fails the comparison.
    Offer("UUE.FILES", Message("hostile", WholeFile(c.name, "data of " + c.placed)));
    if (!c.placed.empty()) {
      EXPECT_EQ(Placed(c.placed), "data of " + c.placed) << c.name;
      expected.insert("files/UUE.FILES/" + c.placed);
    }
  }
  EXPECT_EQ(LogCount("decode.name.refused"), 2);
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(fs::exists(dir_.path().parent_path().parent_path() / "x"), x_before);
}

// Areas whose files are listed and described, and a file echo whose .tic folder is its inbound.
std::string ListingAreas(const test::TempDir& dir) {
  // UUE.LIST lists each file in FILES.BBS with two template lines. UUE.TIC writes .tic files into
  // the same folder the file is hatched into. UUE.NOTIC has a .tic name but no .tic lines.
  return "Area UUE.LIST\n  Decode Folian\n  Folian.FileInfo.DirFilename " +
         (dir / "list").string() +
         "\n  Folian.FileInfo.Folian FILES.BBS\n"
         "  Folian.FileInfo.BBSLines \"@filename @subject\"\n"
         "  Folian.FileInfo.BBSLines \" by @sender.name\"\n"
         "  Folian.FileInfo.File_Id.Diz.Name FILE_ID.DIZ\nEnd\n"
         "Area UUE.TIC\n  Decode Hatcher\n  Hatcher.Fileecho NODE.TIC\n"
         "  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
         (dir / "tic").string() + "\n  Hatcher.Fileecho.Inbound " + (dir / "tic").string() +
         "\n  Hatcher.Fileecho.Tic.Lines \"Area @fileecho\"\n"
         "  Hatcher.Fileecho.Tic.Lines \"File @filename\"\n"
         "  Hatcher.Fileecho.Tic.Lines \"Desc @subject\"\n"
         "  Hatcher.Fileecho.Tic.Lines \"From @sender.name\"\nEnd\n"
         "Area UUE.NOTIC\n  Decode Hatcher\n  Hatcher.Fileecho NODE.NOTIC\n"
         "  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
         (dir / "notic").string() + "\n  Hatcher.Fileecho.Inbound " + (dir / "notic").string() +
         "\nEnd\n";
}

TEST_F(Decode, DecodedNamesThatHitTheAreasOwnFiles) {
  Stop();
  Start(ListingAreas(dir_));
  // An existing entry must stay ahead of the ones added here.
  test::WriteFile(dir_ / "list/FILES.BBS", "old.zip Old\r\n by Someone\r\n");
  struct Case {
    const char* area;
    std::string name;
    const char* refusal;  // nullptr: placed or hatched
  } cases[] = {
      {"UUE.LIST", "files.bbs", "folian.reserved.filename"},
      {"UUE.LIST", "FILE_ID.DIZ", "folian.reserved.filename"},
      {"UUE.LIST", "v1..2 notes.txt", nullptr},
      {"UUE.LIST", "a..b.zip", nullptr},
      {"UUE.TIC", "tv000001.tic", "hatcher.reserved.filename"},
      {"UUE.TIC", "...x", nullptr},
  };
  std::string list = "old.zip Old\r\n by Someone\r\n";
  for (const Case& c : cases) {
    Offer(c.area, Message("file", WholeFile(c.name, "data of " + c.name)));
    // LastLog is called only for refusals, and its pointer is used at once.
    const test::RawLogLine* refused = c.refusal == nullptr ? nullptr : LastLog(c.refusal);
    if (c.refusal != nullptr) {
      ASSERT_NE(refused, nullptr) << c.name;
      EXPECT_EQ(refused->args, (std::vector<std::string>{c.name}));
    } else {
      bool listed = std::string(c.area) == "UUE.LIST";
      // Each placed file adds two lines from the two BBSLines templates: the name with the subject
      // "file", then " by" and the sender.
      if (listed) list += c.name + std::string(" file\r\n by Ivan Petrov\r\n");
      std::string folder = listed ? "list" : "tic";
      EXPECT_EQ(test::ReadFile(dir_ / folder / c.name), "data of " + c.name) << c.name;
    }
  }
  EXPECT_EQ(test::ReadFile(dir_ / "list/FILES.BBS"), list);
  // The folder holds only "...x" and its .tic; the refused tv000001.tic left nothing.
  EXPECT_EQ(test::FilesIn(dir_ / "tic").size(), 2u);  // "...x" and its .tic
  EXPECT_FALSE(fs::exists(dir_ / "tic/tv000001.tic") &&
               test::ReadFile(dir_ / "tic/tv000001.tic") == "data of tv000001.tic");

  // A file echo without .tic lines: the file goes into the inbound, no empty .tic beside it.
  Offer("UUE.NOTIC", Message("file", WholeFile("plain.bin", "plain")));
  ASSERT_NE(LastLog("hatcher.tic.empty"), nullptr);
  EXPECT_EQ(LastLog("hatcher.tic.empty")->args,
            (std::vector<std::string>{"tv??????.tic", "NODE.NOTIC"}));
  EXPECT_EQ(LogCount("hatcher.msm.tic"), 1);  // the one of "...x"
  EXPECT_EQ(test::FilesIn(dir_ / "notic"), (std::vector<std::string>{"plain.bin"}));
}

TEST_F(Decode, SubjectAndSenderStayOneLineInListsAndTics) {
  Stop();
  Start(ListingAreas(dir_));
  std::string bytes = Payload(3000);  // every byte value, CR and LF among them
  // If written as they are, the subject's CR LF pairs would start new FILES.BBS entries.
  StoredMessage m = Message("Nice\r\nevil.zip Fake entry\r\nReplaces *", WholeFile("x.bin", bytes));
  // The CR is followed by text that reads like a .tic "Area" line.
  m.from_name = "Ivan\rArea EVIL";
  Offer("UUE.LIST", m);
  EXPECT_EQ(test::ReadFile(dir_ / "list/FILES.BBS"),
            "x.bin Nice  evil.zip Fake entry  Replaces *\r\n by Ivan Area EVIL\r\n");
  // The file's own bytes, CR and LF included, are placed unchanged.
  EXPECT_EQ(test::ReadFile(dir_ / "list/x.bin"), bytes);

  Offer("UUE.TIC", m);
  EXPECT_EQ(test::ReadFile(dir_ / "tic/x.bin"), bytes);
  std::vector<std::string> tics;
  for (const std::string& name : test::FilesIn(dir_ / "tic"))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tic") tics.push_back(name);
  ASSERT_EQ(tics.size(), 1u);
  EXPECT_EQ(test::ReadFile(dir_ / "tic" / tics[0]),
            "Area NODE.TIC\r\nFile x.bin\r\nDesc Nice  evil.zip Fake entry  Replaces *\r\n"
            "From Ivan Area EVIL\r\n");
}

TEST_F(Decode, IncompleteSetsAreDroppedAfterTheConfiguredDays) {
  // 4000 bytes give 89 data lines, 92 lines in all, split 46 and 46. Only the first section is
  // offered.
  auto sections = RemSections("OLD.ZIP", Payload(4000), 2);
  Offer("UUE.FILES", Message("OLD.ZIP", sections[0]));
  FinishDecoding();
  EXPECT_EQ(LogCount("decode.set.expired"), 0);
  Stop();
  Start("Decode.Keep.Days soon\n");  // not a number: the default stands, the set stays
  FinishDecoding();
  EXPECT_EQ(LogCount("decode.keep.days.bad"), 1);
  EXPECT_EQ(LogCount("decode.set.expired"), 0);
  Stop();
  // With zero days, the waiting set is due at once and is dropped by the next FinishDecoding.
  Start("Decode.Keep.Days 0\n");
  FinishDecoding();
  ASSERT_EQ(LogCount("decode.set.expired"), 1);
  EXPECT_EQ(LastLog("decode.set.expired")->args[0], "OLD.ZIP");
  Offer("UUE.FILES", Message("OLD.ZIP", sections[1]));  // the rest alone is no whole set
  EXPECT_TRUE(Placed("OLD.ZIP").empty());
}

}  // namespace
}  // namespace tv::kernel

namespace tv::kernel {
namespace {

// The whole way: a message in a real base, `trelvane scan` in a child process, the file placed by
// folian; a second scan finds nothing new and places nothing again.
TEST(DecodeScan, ScanDecodesNewMessagesOfDecodeAreas) {
  test::TempDir dir;
  std::string cfg = "Plugin FOLIAN\nFolian.Repack.Directory " + (dir / "repack").string() +
                    "\nArea UUE.MAIL\n  Type Msg\n  Path " + (dir / "msgs").string() +
                    "\n  Decode Folian\n  Folian.FileInfo.DirFilename " + (dir / "files").string() +
                    "\nEnd\n";
  test::WriteConfig(dir.path(), cfg);
  BaseStatus status;
  // This base lives in the same folder the area's Path names, so the child scans the message
  // written here.
  std::unique_ptr<MessageBase> base =
      OpenMessageBase(BaseType::kMsg, (dir / "msgs").string(), &status);
  ASSERT_NE(base, nullptr) << status.reason;
  std::string bytes = Payload(2000);
  uint32_t number = 0;
  ASSERT_TRUE(base->Append(Message("scan me", WholeFile("SCAN.BIN", bytes)), &number).ok);
  // The base is released before the child kernel opens the same folder.
  base.reset();

  test::RunResult first = test::RunKernel(dir.path(), {"scan"});
  EXPECT_EQ(first.exit_code, 0) << first.console;
  EXPECT_EQ(test::ReadFile(dir / "files" / "SCAN.BIN"), bytes);
  EXPECT_EQ(first.Count("decode.file"), 1);
  test::RunResult second = test::RunKernel(dir.path(), {"scan"});
  // The second scan logs no decode.file, so a message already scanned is not decoded again.
  EXPECT_EQ(second.Count("decode.file"), 0);
}

}  // namespace
}  // namespace tv::kernel
