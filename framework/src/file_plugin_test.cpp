#include "trelvane/file_plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tv::files {
namespace {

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
