// The run-time error report: its formatters against the framework's helpers, and real crashes of
// the real program (a test plug-in faults at start-up).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/error_report.h"
#include "tests/support/harness.h"
#include "trelvane/ftn_date.h"
#include "trelvane/text.h"

namespace tv::launcher {
namespace {

// Calls a formatter that writes into a 64-byte buffer and returns how many bytes it wrote; the
// string is built from that count, so the formatter needs no terminator but must fit in 64 bytes.
std::string Str(size_t (*f)(int64_t, char*), int64_t v) {
  char b[64];
  return std::string(b, f(v, b));
}

TEST(LauncherErrorReport, FormattersAgreeWithTheSharedHelpers) {
  // Values on either side of 1000, negatives and both 32-bit signed extremes, where grouping and
  // the sign are most likely to differ from the shared helpers.
  for (int64_t v : {0LL, 5LL, 999LL, 1000LL, 1234567LL, -1234LL, -999LL, 2147483647LL,
                    -2147483648LL, 100000LL}) {
    EXPECT_EQ(Str(FormatThousands, v), WithThousands(v)) << v;
    EXPECT_EQ(Str(FormatDecimal, v), std::to_string(v)) << v;
  }
  for (uint32_t v : {0u, 0x0BAD0BADu, 0xFFFFFFFFu, 0x1234ABCDu}) {
    // Exactly eight bytes with no room for a terminator, so FormatHexLong must write at most eight
    // characters for any 32-bit value.
    char b[8];
    EXPECT_EQ(std::string(b, FormatHexLong(v, b)), HexLong(v)) << v;
  }
  // 1000 is wider than three digits, so it checks that both sides agree when no padding is needed.
  for (int code : {5, 6, 11, 217, 1000}) {
    char b[32];
    EXPECT_EQ(std::string(b, FormatPadded3(code, b)), PadLeftTo(std::to_string(code), '0', 3));
  }
  // The date: the signal-safe civil calendar against the C library over many years.
  for (int64_t t : {0LL, 981378299LL, 951782400LL, 1709164800LL, 4102444799LL, 2000000000LL,
                    1234567890LL, 915148799LL}) {
    time_t tt = static_cast<time_t>(t);
    // gmtime_r gives UTC fields with a 0-based month and years counted from 1900, hence the +1 and
    // +1900 below.
    struct tm g {};
    gmtime_r(&tt, &g);
    // The date text is 19 characters, the same length ExpectRecord asserts for the report's header
    // line.
    char b[19];
    EXPECT_EQ(
        std::string(b, FormatFtnDateTime(t, b)),
        FtnDateTimeOf(g.tm_mday, g.tm_mon + 1, g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec))
        << t;
  }
}

TEST(LauncherErrorReport, AvailableMemoryFromProcMeminfo) {
  std::string small = "MemTotal:  100 kB\nMemFree:    50 kB\nMemAvailable:    1000 kB\n";
  // The kB figure is multiplied by 1024: 1000 kB becomes 1024000.
  EXPECT_EQ(MemAvailableFrom(small.data(), small.size()), 1024000);
  std::string big = "MemTotal: 64000000 kB\nMemAvailable:   32000000 kB\n";
  // 32000000 kB is about 32.7e9 bytes, which does not fit in 32 bits and is clamped to 2147483647.
  EXPECT_EQ(MemAvailableFrom(big.data(), big.size()), 2147483647);
  std::string none = "MemTotal: 100 kB\nXMemAvailable: 5 kB\n";
  // Only a field named exactly MemAvailable counts; XMemAvailable is not a match, and a missing
  // field answers -1.
  EXPECT_EQ(MemAvailableFrom(none.data(), none.size()), -1);
  std::string cut = "MemAvailable:";
  // A key with no number after it also answers -1.
  EXPECT_EQ(MemAvailableFrom(cut.data(), cut.size()), -1);
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on CR LF pairs. A trailing piece without CR LF is kept with a marker, so a record
  // missing its last line end fails the comparisons instead of disappearing. Empty text gives no
  // lines.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A run of the real program whose test plug-in crashes at start-up the way TV_CRASH says, with the
// report file in `home`.
test::RunResult CrashRun(const test::TempDir& dir, const char* how, const std::string& home) {
  std::filesystem::path cfg =
      test::WriteConfig(dir.path(), std::string("Plugin CRASH ") + TV_CRASH_PLUGIN + "\n");
  // Set in the test's own environment for this run, then removed, so later runs do not crash by
  // accident.
  setenv("TV_CRASH", how, 1);
  setenv("TRELVANE_HOME", home.c_str(), 1);
  test::RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "plugins"});
  unsetenv("TV_CRASH");
  unsetenv("TRELVANE_HOME");
  return r;
}

// Each report record is twelve lines starting at `at`. The date is parsed back and checked against
// a plausible range, and the address and TypesSelf lines must each end in eight characters.
void ExpectRecord(const std::vector<std::string>& lines, size_t at, int code) {
  ASSERT_GE(lines.size(), at + 12);
  EXPECT_EQ(lines[at].rfind("--- ", 0), 0u) << lines[at];
  std::string date = lines[at].substr(4);
  ASSERT_EQ(date.size(), 19u) << date;
  FtnDateParts parts = ReadFtnDateTime(date);
  EXPECT_GE(parts.month, 1) << date;
  EXPECT_GE(parts.year, 2020) << date;
  EXPECT_EQ(lines[at + 1], "Run-Time Error Code #" + std::to_string(code));
  EXPECT_EQ(lines[at + 2].rfind("Run-Time Error Address #", 0), 0u);
  EXPECT_EQ(lines[at + 2].size(), std::string("Run-Time Error Address #").size() + 8);
  EXPECT_EQ(lines[at + 3], "IOState #0");
  EXPECT_EQ(lines[at + 4].rfind("Heap #", 0), 0u);
  EXPECT_NE(lines[at + 4].find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(lines[at + 5].rfind("TypesSelf #", 0), 0u);
  EXPECT_EQ(lines[at + 5].size(), std::string("TypesSelf #").size() + 8);
  EXPECT_EQ(lines[at + 6], "OS #Linux");
  EXPECT_EQ(lines[at + 7], "OSid #0BAD0BAD");
  EXPECT_EQ(lines[at + 8], "ProgID #Trelvane");
  EXPECT_EQ(lines[at + 9], "ProgVersion #0.14.2");
  EXPECT_EQ(lines[at + 10], "SShot");
  EXPECT_EQ(lines[at + 11], "SShot_End");
}

TEST(LauncherErrorReport, AbortWritesTheRecordAndSecondCrashAppends) {
  test::TempDir dir;
  std::string home = dir.path().string();
  test::RunResult first = CrashRun(dir, "abort", home);
  EXPECT_EQ(first.exit_code, 255) << first.console;
  EXPECT_NE(first.console.find("[*] Run-Time Error intercepter activated *"), std::string::npos)
      << first.console;
  EXPECT_NE(first.console.find(": #006"), std::string::npos) << first.console;
  EXPECT_NE(first.console.find("[*] Creating $trelvane.err"), std::string::npos) << first.console;
  EXPECT_NE(first.console.find("[*] Closed $trelvane.err"), std::string::npos);
  EXPECT_NE(first.console.find("[*] Done. Exiting with errorlevel 255."), std::string::npos);
  // One crash writes exactly one twelve-line record.
  std::vector<std::string> lines = CrLfLines(test::ReadFile(dir / "$trelvane.err"));
  ASSERT_EQ(lines.size(), 12u);
  ExpectRecord(lines, 0, 6);

  test::RunResult second = CrashRun(dir, "abort", home);
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_NE(second.console.find("[*] Appending to $trelvane.err"), std::string::npos)
      << second.console;
  lines = CrLfLines(test::ReadFile(dir / "$trelvane.err"));
  ASSERT_EQ(lines.size(), 24u);
  ExpectRecord(lines, 12, 6);
}

TEST(LauncherErrorReport, SegmentationFaultAndUncaughtException) {
  struct Case {
    const char* how;
    int code;
    const char* padded;
  };
  // The console shows each code padded to three digits: 11 becomes #011.
  for (const Case& c : {Case{"segv", 11, ": #011"}, Case{"throw", 217, ": #217"}}) {
    test::TempDir dir;
    test::RunResult r = CrashRun(dir, c.how, dir.path().string());
    EXPECT_EQ(r.exit_code, 255) << c.how << "\n" << r.console;
    EXPECT_NE(r.console.find(c.padded), std::string::npos) << r.console;
    std::vector<std::string> lines = CrLfLines(test::ReadFile(dir / "$trelvane.err"));
    ASSERT_EQ(lines.size(), 12u) << c.how;
    ExpectRecord(lines, 0, c.code);
  }
}

TEST(LauncherErrorReport, UncreatableFileEndsAsTheErrorWould) {
  struct Case {
    const char* name;
    const char* home;  // the report's folder, under the test folder
    bool plant_link;   // a link to another file under the report's name
    int rc;
  } cases[] = {
      {"the folder does not exist", "no/such/folder", false, ENOENT},
      // Whoever can write the folder must not make us append to a file of their choice.
      {"a link planted under the report's name", "home", true, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::filesystem::path home = dir / c.home;
    // The symlink stands under the report's own name and points to a file outside the report
    // folder, and the expected rc is ELOOP. The report must refuse to follow the link and must
    // leave the victim's contents intact.
    if (c.plant_link) {
      test::WriteFile(dir / "victim.txt", "keep\n");
      std::filesystem::create_directories(home);
      std::filesystem::create_symlink(dir / "victim.txt", home / "$trelvane.err");
    }
    test::RunResult r = CrashRun(dir, "abort", home.string());
    EXPECT_NE(r.console.find("[!] Cannot create $trelvane.err, rc#=" + std::to_string(c.rc)),
              std::string::npos)
        << r.console;
    // When the report cannot be written, the run ends by SIGABRT (128 + 6), not with the 255 a
    // written report gives.
    EXPECT_EQ(r.exit_code, 128 + 6);  // killed by SIGABRT, as without the report
    if (c.plant_link) {
      EXPECT_EQ(test::ReadFile(dir / "victim.txt"), "keep\n");
    }
  }
}

TEST(LauncherErrorReport, NormalRunWritesNoReport) {
  test::TempDir dir;
  // The crash mode "none" lets the plug-in load normally, so the run exits with 0 and no report
  // file may appear.
  test::RunResult r = CrashRun(dir, "none", dir.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.console.find("Run-Time Error"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "$trelvane.err"));
}

}  // namespace
}  // namespace tv::launcher
