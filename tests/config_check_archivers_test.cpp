// `trelvane check` on Archiver blocks without Signature, through the real program: the import
// tells bundles apart only by it, so a link's Packer without one is an error, any other
// unpacking Archiver without one a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

constexpr int kBaseLines = 5;  // the lines BaseConfig writes before the extra text

const char kZipNoSignature[] =
    "Archiver ZIP\n"
    "  Extension zip\n"
    "  Add ,zip -j -q %archive %filename\n"
    "  ExtractAll ,unzip -o -qq %archive -d %target\n"
    "End\n";
const char kZipSigned[] =
    "Archiver ZIP\n"
    "  Extension zip\n"
    "  Signature 0 504B0304\n"
    "  Add ,zip -j -q %archive %filename\n"
    "  ExtractAll ,unzip -o -qq %archive -d %target\n"
    "End\n";
const char kUplinkPackingZip[] = "Link 2:5020/1\n  Password x\n  Packer ZIP\nEnd\n";
const char kUplinkPlain[] = "Link 2:5020/1\n  Password x\nEnd\n";

TEST(ConfigCheckArchivers, ArchiverWithoutSignatureThatTheInboundNeeds) {
  struct Case {
    const char* name;
    std::string extra;
    int exit_code;
    const char* id;                 // nullptr: neither finding
    std::vector<std::string> args;  // after file and line (the Archiver line, line 1 of extra)
  };
  const std::vector<Case> cases = {
      {"a link packs with it",
       std::string(kZipNoSignature) + kUplinkPackingZip,
       78,
       "config.archiver.no.signature.packer",
       {"ZIP", "2:5020/1"}},
      {"it unpacks, no link packs with it",
       std::string(kZipNoSignature) + kUplinkPlain,
       0,
       "config.archiver.no.signature",
       {"ZIP"}},
      {"it carries a Signature", std::string(kZipSigned) + kUplinkPackingZip, 0, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path cfg = test::WriteConfig(dir.path(), c.extra);
    RunResult r = test::RunProgram(dir.path(), {"-c", cfg.string(), "check"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    std::vector<std::string> want = {cfg.string(), std::to_string(kBaseLines + 1)};
    want.insert(want.end(), c.args.begin(), c.args.end());
    bool found_any = false;
    for (const test::RawLogLine& l : r.log) {
      if (l.id.rfind("config.archiver.no.signature", 0) != 0) continue;
      found_any = true;
      if (c.id != nullptr) {
        EXPECT_EQ(l.id, c.id);
        EXPECT_EQ(l.args, want);
      }
    }
    EXPECT_EQ(found_any, c.id != nullptr) << r.console;
  }
}

}  // namespace
}  // namespace tv
