// Archive signatures: the Signature values read, and files told apart by them through a real
// configuration.
#include "kernel/transit/inbound_bundles.h"

#include <gtest/gtest.h>

#include "kernel/config.h"
#include "kernel/log.h"
#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

TEST(ArchiveSignatures, Parsing) {
  const struct {
    std::string text;
    bool ok;
    int64_t offset;
    std::string bytes;
  } cases[] = {
      {"0 504B0304", true, 0, std::string("PK\x03\x04", 4)},
      {"  2   2d6c68 ", true, 2, "-lh"},
      {"-2 AABB", true, -2, "\xAA\xBB"},
      {"0", false, 0, ""},
      {"0 504B030", false, 0, ""},                   // odd digit count
      {"0 50XX", false, 0, ""},                      // no hex
      {"x 5050", false, 0, ""},                      // no offset
      {"0 5050 extra", false, 0, ""},                // a third word
      {"99999999999 50", false, 0, ""},              // offset out of range
      {"0 " + std::string(130, 'A'), false, 0, ""},  // longer than 64 bytes
  };
  for (const auto& c : cases) {
    ArchiveSignature s;
    EXPECT_EQ(ParseSignature(c.text, &s), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(s.offset, c.offset) << c.text;
    EXPECT_EQ(s.bytes, c.bytes) << c.text;
  }
}

TEST(ArchiveSignatures, FilesAreToldApartFromTheStartOrTheEnd) {
  test::TempDir dir;
  std::filesystem::path cfg = test::WriteConfig(dir.path(), R"(Archiver HEAD
  Signature 1 4142
End
Archiver TAIL
  Signature nonsense
  Signature -2 5A5A
End
)");
  std::string error;
  ASSERT_TRUE(ConfigLoad(cfg.string(), &error)) << error;
  LogOpen({"", (dir / "raw.log").string(), ""});
  const struct {
    const char* bytes;
    const char* archiver;
  } cases[] = {
      {"xAByyy", "HEAD"}, {"xyzZZ", "TAIL"}, {"xABZZ", "HEAD"}, {"ZZ", "TAIL"},
      {"A", ""},          {"xAC", ""},       {"", ""},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "f", c.bytes);
    EXPECT_EQ(ArchiverBySignature((dir / "f").string()), c.archiver) << c.bytes;
  }
  EXPECT_EQ(ArchiverBySignature((dir / "missing").string()), "");
  // Packets of a bundle are known by the inbound it lay in.
  const std::string unpack = (dir / "state" / "unpack").string();
  EXPECT_EQ(UnpackedFrom(unpack + "/Inbound.Insecure/a.mo0.12345678/x.pkt"), "Inbound.Insecure");
  EXPECT_EQ(UnpackedFrom(unpack + "/LocalInbound/a.mo0.12345678/x.pkt"), "LocalInbound");
  EXPECT_EQ(UnpackedFrom(unpack + "/Inbound/a.mo0.12345678/x.pkt"), "Inbound");
  EXPECT_EQ(UnpackedFrom(unpack + "/Inboundx/a.pkt"), "");
  EXPECT_EQ(UnpackedFrom((dir / "inbound" / "x.pkt").string()), "");
  LogClose();
  ConfigReset();
  auto log = test::ReadRawLog(dir / "raw.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].id, "import.signature.bad");
  EXPECT_EQ(log[0].args, (std::vector<std::string>{"TAIL", "nonsense"}));
}

}  // namespace
}  // namespace tv::kernel
