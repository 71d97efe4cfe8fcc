/*
 * Tests how ScanPositions survives a run cut short. Positions noted to the journal without a save
 * must come back on the next load, and a later save must take them into the positions file and
 * remove the journal. Damaged journal records or position lines must leave the saved position as
 * it was.
 */
#include "kernel/scan/scan_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;
using tv::test::TempDir;

// Each call loads a fresh object, so a check sees only what is on the disk.
std::string Load(const std::string& file, const std::string& tag) {
  ScanPositions p(file);
  std::string error;
  EXPECT_TRUE(p.Load(&error)) << error;
  return std::to_string(p.Get(tag));
}

TEST(ScanPositionsTest, NotedPositionsSurviveARunCutShortAndASaveTakesThemOver) {
  TempDir dir;
  std::string file = (dir / "state/scan.positions").string();
  {
    ScanPositions p(file);
    std::string error;
    ASSERT_TRUE(p.Load(&error));
    p.Set("FIDO.DEV", 10);
    ASSERT_TRUE(p.Save(&error)) << error;
    // The case differs from the tag set above, but tags fold, so both name one area.
    ASSERT_TRUE(p.Note("Fido.Dev", 250, &error)) << error;
    ASSERT_TRUE(p.Note("Fido.Dev", 1700, &error)) << error;
    // The run ends here without a save, as a killed run does.
  }
  EXPECT_TRUE(fs::exists(dir / "state/scan.current"));
  // Load reads 10 from the file, then the journal record replaces it with 1700.
  EXPECT_EQ(Load(file, "fido.dev"), "1700");
  {
    ScanPositions p(file);
    std::string error;
    ASSERT_TRUE(p.Load(&error));
    p.Set("OTHER", 3);
    ASSERT_TRUE(p.Save(&error)) << error;
  }
  EXPECT_FALSE(fs::exists(dir / "state/scan.current"));
  EXPECT_EQ(Load(file, "FIDO.DEV"), "1700");
  EXPECT_EQ(Load(file, "OTHER"), "3");
}

TEST(ScanPositionsTest, DamagedJournalOrPositionLinesAreSkipped) {
  // None of these parses as a tag, tab and number within 32 bits, so the position 7 from the file
  // stands.
  const char* const kCases[] = {
      "",       "FIDO.DEV", "FIDO.DEV\t", "FIDO.DEV\t12x", "FIDO.DEV\t99999999999", "\t12",
      "FIDO.D",  // a record cut short
  };
  for (const char* journal : kCases) {
    SCOPED_TRACE(journal);
    TempDir dir;
    fs::create_directories(dir / "state");
    std::ofstream(dir / "state/scan.positions") << "FIDO.DEV\t7\nbroken line\n";
    std::ofstream(dir / "state/scan.current") << journal;
    EXPECT_EQ(Load((dir / "state/scan.positions").string(), "FIDO.DEV"), "7");
  }
}

}  // namespace
}  // namespace tv::kernel
