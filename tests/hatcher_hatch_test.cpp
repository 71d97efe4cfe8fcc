// hatcher end to end: `trelvane hatch FILE FILEECHO description` through the real kernel, the real
// hatcher plug-in and the real archivers; the .tic is checked against a CRC-32 computed here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/file_plugins_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

// CRC-32 as .tic files carry it (polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF), from
// a table built here so the check does not depend on the code under test.
uint32_t Crc32(const std::string& data) {
  // The table is built once, on the first call, by the lambda; entry i is the CRC remainder of the
  // single byte i after eight reflected shift steps.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Reflected form: when the low bit is set, shift right and XOR in the polynomial, otherwise
      // just shift.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  // One table lookup per byte, indexed by the low byte of the running CRC XORed with the input
  // byte. An empty string gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0, and "123456789" gives the standard
  // check value CBF43926.
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Eight uppercase hex digits, zero-padded, so 0x1A becomes "0000001A"; nine bytes leave room for
// the terminating NUL.
std::string Hex8(uint32_t v) {
  char buf[9];
  snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The .tic files of a folder.
std::vector<fs::path> TicFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  // The error_code overload turns a missing or unreadable folder into an empty list instead of an
  // exception, so tests can ask about a folder that was never created.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".tic") out.push_back(e.path());
  return out;
}

// Keyword -> value of a .tic (CR LF lines, "Keyword value").
std::map<std::string, std::string> ParseTic(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits on LF only, so the CR of each CR LF line is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    // The key runs up to the first space and the value is the rest of the line. A line with no
    // space gets an empty value, and a repeated keyword keeps its last value.
    kv[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return kv;
}

// Each line goes inside the echo's Block. The tests expect @fileecho, @filename, @subject, @crc,
// @size and @inbound to be filled in, and the Origin and Pw lines to come out as written.
constexpr char kTicLines[] =
    "  Hatcher.Fileecho.Tic.Lines \"Area @fileecho\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"File @filename\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"Desc @subject\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"Crc @crc\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"Size @size\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"Origin 2:5020/9999\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"Dir @inbound\"\n"
    "  Hatcher.Fileecho.Tic.Lines \"Pw secret\"\n";

class HatcherHatch : public ::testing::Test {
 protected:
  // The whole configuration is rewritten on each call, so a second Configure in one test replaces
  // the first. The archiver definitions are included from the source tree, and the per-test lines
  // go into the block of the echo NODE.NEWS.
  void Configure(const std::string& block) {
    std::string cfg = "Plugin HATCHER\n";
    cfg += "Include " + (fs::path(TV_SOURCE_DIR) / "examples/conf/archivers.cfg").string() + "\n";
    cfg += "Hatcher.Repack.Directory " + (dir / "repack").string() + "\n";
    cfg += "Block NODE.NEWS\n" + block + "End\n";
    WriteConfig(dir.path(), cfg);
  }

  // The third argument is the echo; the description is expected in the .tic as Desc.
  RunResult Hatch(const fs::path& file, const std::string& description = "New release") {
    return RunKernel(dir.path(), {"hatch", file.string(), "NODE.NEWS", description});
  }

  // Inputs live in dir/in, apart from the inbound, so the test can compare the copy placed in the
  // inbound against what was written here.
  fs::path Input(const std::string& name, const std::string& content) {
    fs::path p = dir / "in" / name;
    WriteFile(p, content);
    return p;
  }

  // The .tic folder and the inbound differ here, so each can be checked on its own.
  std::string Common() const {
    return "  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
           (dir / "tic").string() + "\n  Hatcher.Fileecho.Inbound " + (dir / "inb").string() +
           "\n" + kTicLines;
  }

  TempDir dir;
};

TEST_F(HatcherHatch, TicDescribesThePlacedFile) {
  Configure(Common());
  std::string content;
  // Because 31 is odd, i * 31 + 7 taken as a char runs through all 256 byte values before
  // repeating, so the CRC covers every byte value.
  for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i * 31 + 7));
  RunResult r = Hatch(Input("tool.bin", content), "A useful tool");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<fs::path> tics = TicFiles(dir / "tic");
  ASSERT_EQ(tics.size(), 1u) << r.console;
  std::string placed = ReadFile(dir / "inb/tool.bin");
  EXPECT_EQ(placed, content);
  auto tic = ParseTic(ReadFile(tics[0]));
  EXPECT_EQ(tic["Area"], "NODE.NEWS");
  EXPECT_EQ(tic["File"], "tool.bin");
  EXPECT_EQ(tic["Desc"], "A useful tool");
  // The CRC and size are taken from the placed copy, so the .tic is checked against what actually
  // lies in the inbound.
  EXPECT_EQ(tic["Crc"], Hex8(Crc32(placed)));
  EXPECT_EQ(tic["Size"], std::to_string(placed.size()));
  EXPECT_EQ(tic["Dir"], (dir / "inb").string());
  ASSERT_TRUE(r.Has("hatcher.msm.tic"));
  // The .tic message carries the generated name and its folder, with a trailing slash.
  EXPECT_EQ(r.Find("hatcher.msm.tic")->args,
            (std::vector<std::string>{tics[0].filename().string(), (dir / "tic").string() + "/"}));
  EXPECT_EQ(r.Find("hatcher.msm.saved")->args,
            (std::vector<std::string>{"tool.bin", (dir / "inb").string() + "/"}));
  EXPECT_EQ(r.Find("hatcher.msm.start")->args, (std::vector<std::string>{"tool.bin", "NODE.NEWS"}));
  EXPECT_TRUE(r.Has("hatcher.msm.done"));
}

TEST_F(HatcherHatch, TicOfAPackedFileShowsTheArchive) {
  Configure(Common() +
            "  Hatcher.FileInfo.Packer ZIP\n  Hatcher.FileInfo.Inf Yes\n"
            "  Hatcher.FileInfo.Inf.Name FILE.INF\n  Hatcher.FileInfo.Inf.Lines \"@filename\"\n");
  // With the ZIP packer, readme.txt is placed as readme.zip: the extension is replaced, not
  // appended.
  RunResult r = Hatch(Input("readme.txt", "read me\n"));
  ASSERT_TRUE(r.Has("hatcher.msm.packed")) << r.console;
  EXPECT_EQ(r.Find("hatcher.msm.packed")->args, (std::vector<std::string>{"readme.zip", "ZIP"}));
  // The .inf goes into the archive on the .inf switch alone.
  EXPECT_TRUE(r.Has("hatcher.msm.inf.packed"));
  std::string placed = ReadFile(dir / "inb/readme.zip");
  ASSERT_FALSE(placed.empty());
  // unzip -p writes one archive member to stdout. The .inf holds @filename expanded to the
  // archive's name, ending in CR LF.
  EXPECT_EQ(Shell("unzip -p '" + (dir / "inb/readme.zip").string() + "' readme.txt"), "read me\n");
  EXPECT_EQ(Shell("unzip -p '" + (dir / "inb/readme.zip").string() + "' FILE.INF"),
            "readme.zip\r\n");
  std::vector<fs::path> tics = TicFiles(dir / "tic");
  ASSERT_EQ(tics.size(), 1u);
  auto tic = ParseTic(ReadFile(tics[0]));
  EXPECT_EQ(tic["File"], "readme.zip");
  EXPECT_EQ(tic["Crc"], Hex8(Crc32(placed)));
  EXPECT_EQ(tic["Size"], std::to_string(placed.size()));
}

TEST_F(HatcherHatch, RepackIsReportedWithFoliansIdentifier) {
  Configure(Common() + "  Hatcher.FileInfo.Repacker ARJ\n  Hatcher.FileInfo.Convert Yes\n");
  WriteFile(dir / "in/a.txt", "alpha\n");
  // The zip archive is made with the real zip tool. Repacker ARJ together with Convert Yes is
  // expected to turn pack.zip into pack.arj.
  Shell("cd '" + (dir / "in").string() + "' && zip -q pack.zip a.txt");
  RunResult r = Hatch(dir / "in/pack.zip");
  ASSERT_TRUE(r.Has("folian.msm.repacked")) << r.console;
  EXPECT_EQ(r.Find("folian.msm.repacked")->args, (std::vector<std::string>{"pack.arj", "ARJ"}));
  EXPECT_TRUE(fs::exists(dir / "inb/pack.arj"));
}

TEST_F(HatcherHatch, AllNamesTakenStillCopiesTheFile) {
  // A template without '?' comes back unchanged every time: all 16384 tries meet the same file.
  Configure("  Hatcher.Fileecho.Tic.Name taken.tic\n  Hatcher.Fileecho.Tic.Dir " +
            (dir / "tic").string() + "\n  Hatcher.Fileecho.Inbound " + (dir / "inb").string() +
            "\n" + kTicLines);
  // The existing file takes the only name the template can give, and it must come through
  // unchanged.
  WriteFile(dir / "tic/taken.tic", "someone else's");
  RunResult r = Hatch(Input("f.txt", "f"));
  ASSERT_TRUE(r.Has("hatcher.tic.unable")) << r.console;
  EXPECT_EQ(r.Find("hatcher.tic.unable")->args, (std::vector<std::string>{"taken.tic"}));
  EXPECT_EQ(ReadFile(dir / "tic/taken.tic"), "someone else's");
  EXPECT_FALSE(r.Has("hatcher.msm.tic"));
  // The file is still placed even though no .tic could be written.
  EXPECT_EQ(ReadFile(dir / "inb/f.txt"), "f");
}

TEST_F(HatcherHatch, InboundTrimmedAndMadeAbsolute) {
  // The quoted value has surrounding spaces and a relative path; the test expects it trimmed and
  // resolved to dir/inb.
  Configure(
      "  Hatcher.Fileecho.Inbound \"  inb  \"\n  Hatcher.FileInfo.List Yes\n"
      "  Hatcher.FileInfo.List.FileName lists/@fileecho.lst\n");
  RunResult r = Hatch(Input("g.txt", "g"));
  std::string inbound = (dir / "inb").string() + "/";
  ASSERT_TRUE(r.Has("hatcher.msm.saved")) << r.console;
  EXPECT_EQ(r.Find("hatcher.msm.saved")->args, (std::vector<std::string>{"g.txt", inbound}));
  EXPECT_EQ(ReadFile(dir / "inb/g.txt"), "g");
  // No .tic name: no .tic, but the list file still gets the inbound path of the file.
  EXPECT_FALSE(r.Has("hatcher.msm.tic"));
  // @fileecho in the list name expands to NODE.NEWS, and the entry is the file's full inbound path
  // ending in CR LF.
  EXPECT_EQ(ReadFile(dir / "lists/NODE.NEWS.lst"), inbound + "g.txt\r\n");
  EXPECT_TRUE(r.Has("hatcher.msm.list.updated"));
}

TEST_F(HatcherHatch, BadInputEndsOnlyItsStep) {
  // A regular file stands where the .tic folder's parent should be, so creating dir/plainfile/tic
  // fails.
  WriteFile(dir / "plainfile", "x");
  Configure("  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
            (dir / "plainfile/tic").string() + "\n  Hatcher.Fileecho.Inbound " +
            (dir / "inb").string() + "\n" + kTicLines);
  RunResult r = Hatch(Input("h.txt", "h"));
  EXPECT_TRUE(r.Has("hatcher.cannot.create.dir")) << r.console;
  EXPECT_EQ(ReadFile(dir / "inb/h.txt"), "h");
  EXPECT_TRUE(r.Has("hatcher.msm.done"));
  // The file was placed and the run reached its end, yet the failed step still makes the exit code
  // non-zero.
  EXPECT_EQ(r.exit_code, 73);
}

TEST_F(HatcherHatch, NamesAreRefusedOnlyWhenTheyCannotBeAHatchedFile) {
  // The .tic folder is the inbound itself, as on many nodes: a file named like a .tic would take
  // the place of the real one.
  Configure("  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
            (dir / "inb").string() + "\n  Hatcher.Fileecho.Inbound " + (dir / "inb").string() +
            "\n  Hatcher.FileInfo.File_Id.Diz.Name FILE_ID.DIZ\n" + kTicLines);
  // For each name: the exit code expected and, for refused names, the message id expected.
  struct Case {
    std::string name;
    int exit_code;
    const char* refusal;  // nullptr: hatched
  } cases[] = {
      {"a..b.zip", 0, nullptr},
      {"v1..2_notes.txt", 0, nullptr},
      {"...x", 0, nullptr},
      {"tv000001.tic", 65, "hatcher.reserved.filename"},
      {"NEWS.TIC", 65, "hatcher.reserved.filename"},
      {"file_id.diz", 65, "hatcher.reserved.filename"},
      {std::string("esc\x1b.txt"), 65, "hatcher.bad.filename"},
  };
  for (const Case& c : cases) {
    // Each case starts with no inbound, so a refusal can be checked by the inbound never being
    // created.
    fs::remove_all(dir / "inb");
    RunResult r = Hatch(Input(c.name, "content of " + c.name));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.console;
    if (c.refusal == nullptr) {
      EXPECT_EQ(ReadFile(dir / "inb" / c.name), "content of " + c.name) << c.name;
      std::vector<fs::path> tics = TicFiles(dir / "inb");
      ASSERT_EQ(tics.size(), 1u) << c.name;
      EXPECT_EQ(ParseTic(ReadFile(tics[0]))["File"], c.name);
    } else {
      ASSERT_TRUE(r.Has(c.refusal)) << c.name << "\n" << r.console;
      EXPECT_EQ(r.Find(c.refusal)->args, (std::vector<std::string>{c.name}));
      // A refused name leaves no inbound behind at all, not even an empty one.
      EXPECT_FALSE(fs::exists(dir / "inb")) << c.name;
      EXPECT_TRUE(r.Has("hatcher.msm.done"));
    }
  }
}

TEST_F(HatcherHatch, EmptyTicIsNotWritten) {
  // No .tic lines (or only lines that expand to nothing): a .tic would describe nothing. The file
  // still goes into the inbound, and the command reports the failure.
  struct Case {
    const char* name;
    // The second case uses a line whose only placeholder is expected to expand to nothing in a
    // hatch.
    std::string lines;
  } cases[] = {
      {"no lines", ""},
      {"empty lines", "  Hatcher.Fileecho.Tic.Lines \"@receiver.name\"\n"},
  };
  for (const Case& c : cases) {
    // The .tic folder is cleared between cases, so each case's emptiness check sees only its own
    // run.
    fs::remove_all(dir / "tic");
    Configure("  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
              (dir / "tic").string() + "\n  Hatcher.Fileecho.Inbound " + (dir / "inb").string() +
              "\n" + c.lines);
    RunResult r = Hatch(Input("e.txt", "e"));
    EXPECT_EQ(r.exit_code, 73) << c.name << "\n" << r.console;
    ASSERT_TRUE(r.Has("hatcher.tic.empty")) << c.name;
    // The message names the template as written, with its '?' marks, and the echo.
    EXPECT_EQ(r.Find("hatcher.tic.empty")->args,
              (std::vector<std::string>{"tv??????.tic", "NODE.NEWS"}));
    EXPECT_FALSE(r.Has("hatcher.msm.tic")) << c.name;
    EXPECT_TRUE(TicFiles(dir / "tic").empty()) << c.name;
    EXPECT_EQ(ReadFile(dir / "inb/e.txt"), "e") << c.name;
  }
}

// A hatch that could write no .tic is an error that says what is missing, and leaves nothing.
TEST_F(HatcherHatch, NoTemplateOrNoEchoIsAnError) {
  // Neither Tic.Name nor Inbound is given; the error lists both keys, comma-separated.
  Configure("  Hatcher.Fileecho.Tic.Dir " + (dir / "tic").string() + "\n" + kTicLines);
  RunResult r = Hatch(Input("n.txt", "n"));
  EXPECT_EQ(r.exit_code, 78) << r.console;
  ASSERT_TRUE(r.Has("kernel.hatch.no.template")) << r.console;
  EXPECT_EQ(r.Find("kernel.hatch.no.template")->args,
            (std::vector<std::string>{"NODE.NEWS",
                                      "Hatcher.Fileecho.Tic.Name, Hatcher.Fileecho.Inbound"}));
  EXPECT_FALSE(r.Has("hatcher.msm.start"));
  EXPECT_TRUE(TicFiles(dir / "tic").empty());

  Configure(Common());
  // Here the configuration is complete, but the echo is unknown, so the run stops before anything
  // is placed.
  r = RunKernel(dir.path(), {"hatch", Input("n.txt", "n").string(), "NO.SUCH.ECHO", "text"});
  EXPECT_EQ(r.exit_code, 78) << r.console;
  ASSERT_TRUE(r.Has("kernel.hatch.no.echo")) << r.console;
  EXPECT_EQ(r.Find("kernel.hatch.no.echo")->args, (std::vector<std::string>{"NO.SUCH.ECHO"}));
  EXPECT_FALSE(fs::exists(dir / "inb"));
  EXPECT_TRUE(TicFiles(dir / "tic").empty());
}

TEST_F(HatcherHatch, MessageValuesStayOneLineInTheTic) {
  Configure(Common() + "  Hatcher.Fileecho.Tic.Lines \"From @sender.name\"\n");
  // The description carries CR LF pairs that would start new Area and Replaces lines if written
  // through as-is.
  std::string forged = "Nice\r\nArea EVIL\r\nReplaces *";
  RunResult r = Hatch(Input("t.bin", "t\r\n"), forged);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<fs::path> tics = TicFiles(dir / "tic");
  ASSERT_EQ(tics.size(), 1u);
  std::string tic = ReadFile(tics[0]);
  auto kv = ParseTic(tic);
  EXPECT_EQ(kv["Area"], "NODE.NEWS");
  // Each CR and each LF becomes a space, so "Nice\r\nArea" turns into "Nice  Area" with two
  // spaces, and the whole value stays on the Desc line.
  EXPECT_EQ(kv["Desc"], "Nice  Area EVIL  Replaces *");
  EXPECT_EQ(kv.count("Replaces"), 0u);
  EXPECT_EQ(ReadFile(dir / "inb/t.bin"), "t\r\n");
}

}  // namespace
}  // namespace tv::test
