#include "trelvane/file_plugin.h"

#include "trelvane/file_plugin_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tv::files {
namespace {

// A run's block that counts its live copies, so that a test sees when the service lets go of it.
struct CountedBlock {
  static inline int live = 0;
  CountedBlock() { ++live; }
  ~CountedBlock() { --live; }
  CountedBlock(const CountedBlock&) = delete;
  CountedBlock& operator=(const CountedBlock&) = delete;
};

void QuietRun(const std::string& /*repack_dir*/, CountedBlock& /*block*/) {}
void FailingRun(const std::string& /*repack_dir*/, CountedBlock& /*block*/) {
  throw std::runtime_error("run failed");
}

// The state made by the first run lives until shut-down and no longer; a run that throws still
// ends with the usual answer.
TEST(FilePluginService, ShutDownReleasesTheRunState) {
  static constexpr PluginIdentity kId{"TEST", "Test", 0x00010000, kFilePluginRequires};
  struct Case {
    const char* name;
    FilePluginService<CountedBlock>::Run run;
  } cases[] = {{"quiet", QuietRun}, {"failing", FailingRun}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilePluginService<CountedBlock> service(kId, "Test", c.run);
    EXPECT_EQ(service.Answer(kSvcFileDecoded), kFileRunDone);
    EXPECT_EQ(CountedBlock::live, 1);
    EXPECT_EQ(service.Answer(kSvcDone), -1);
    EXPECT_EQ(CountedBlock::live, 0);
  }
}

std::string CurrentDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// The treatments that need no macro set; an unset folder must stay unset rather than become the
// current folder, and nothing is expanded for it.
TEST(FilePluginTreatText, ValuesThatNeedNoExpansion) {
  struct Case {
    Treat treat;
    std::string value;
    std::string want;
  } cases[] = {
      {Treat::kAsIs, "  a b  ", "  a b  "},
      {Treat::kWhenListWanted, " list.txt", " list.txt"},
      {Treat::kTrim, "  name.zip  ", "name.zip"},
      {Treat::kUpper, "zip", "ZIP"},
      {Treat::kAbsolute, "/abs/file", "/abs/file"},
      {Treat::kAbsolute, "rel/file", CurrentDir() + "/rel/file"},
      {Treat::kFolder, "", ""},
      {Treat::kTrimFolder, "", ""},
      {Treat::kTrimFolder, "   ", ""},
  };
  bool expanded = false;
  MacroSetBuilder macros = [&expanded] {
    expanded = true;
    return TvHandle{0};
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreatText(c.treat, c.value, macros), c.want)
        << "treat " << static_cast<int>(c.treat) << " value '" << c.value << "'";
  }
  EXPECT_FALSE(expanded);
}

}  // namespace
}  // namespace tv::files
