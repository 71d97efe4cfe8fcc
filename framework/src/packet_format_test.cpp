#include "trelvane/packet_format.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"

namespace tv::pkt {
namespace {

// A type 2+ header written by hand from the layout, every field a different value so that a field
// read from or written to the wrong offset shows.
const uint8_t kHandMade[kHeaderSize] = {
    0x01, 0x02, 0x03, 0x04,              // orig node 0x0201, dest node 0x0403
    0xEA, 0x07, 0x0B, 0x00, 0x1F, 0x00,  // 2026, month 11, day 31
    0x17, 0x00, 0x3B, 0x00, 0x3A, 0x00,  // 23:59:58
    0x05, 0x06, 0x02, 0x00,              // baud 0x0605, type 2
    0x07, 0x08, 0x09, 0x0A,              // orig net 0x0807, dest net 0x0A09
    0x0B, 0x0C,                          // product low, revision major
    'P',  'A',  'S',  'S',  'W',  'O',  'R', 'D', 0x0D, 0x0E, 0x0F, 0x10,  // q zones 0x0E0D, 0x100F
    0x11, 0x12,                                                            // aux net 0x1211
    0x00, 0x01,              // capability copy (swapped)
    0x13, 0x14,              // product high, revision minor
    0x01, 0x00,              // capability word
    0x15, 0x16, 0x17, 0x18,  // zones 0x1615, 0x1817
    0x19, 0x1A, 0x1B, 0x1C,  // points 0x1A19, 0x1C1B
    0x1D, 0x1E, 0x1F, 0x20,  // product data
};

TEST(PacketFormat, HeaderFieldsAtTheirOffsetsAndBack) {
  Header h = DecodeHeader(kHandMade);
  struct Field {
    const char* name;
    uint32_t got, want;
  } fields[] = {
      {"orig_node", h.orig_node, 0x0201},
      {"dest_node", h.dest_node, 0x0403},
      {"year", h.year, 2026},
      {"month", h.month, 11},
      {"day", h.day, 31},
      {"hour", h.hour, 23},
      {"minute", h.minute, 59},
      {"second", h.second, 58},
      {"baud", h.baud, 0x0605},
      {"type", h.type, 2},
      {"orig_net", h.orig_net, 0x0807},
      {"dest_net", h.dest_net, 0x0A09},
      {"product_low", h.product_low, 0x0B},
      {"revision_major", h.revision_major, 0x0C},
      {"q_orig_zone", h.q_orig_zone, 0x0E0D},
      {"q_dest_zone", h.q_dest_zone, 0x100F},
      {"aux_net", h.aux_net, 0x1211},
      {"cap_word_copy", h.cap_word_copy, 0x0100},
      {"product_high", h.product_high, 0x13},
      {"revision_minor", h.revision_minor, 0x14},
      {"cap_word", h.cap_word, 0x0001},
      {"orig_zone", h.orig_zone, 0x1615},
      {"dest_zone", h.dest_zone, 0x1817},
      {"orig_point", h.orig_point, 0x1A19},
      {"dest_point", h.dest_point, 0x1C1B},
      {"product_data", h.product_data, 0x201F1E1D},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(std::string(h.password.begin(), h.password.end()), "PASSWORD");
  EXPECT_TRUE(IsType2Plus(h));

  auto back = EncodeHeader(h);
  for (size_t i = 0; i < kHeaderSize; ++i) EXPECT_EQ(back[i], kHandMade[i]) << "offset " << i;
}

TEST(PacketFormat, CapabilityWordDecidesType2Plus) {
  struct Case {
    const char* name;
    uint16_t word, copy;
    bool plus;
  } cases[] = {
      {"word and swapped copy", 0x0001, 0x0100, true},
      {"bit 15 set in the word only", 0x8001, 0x0100, true},
      {"copy not swapped", 0x0001, 0x0001, false},
      {"bit 0 clear", 0x0002, 0x0200, false},
      {"both zero (type 2)", 0x0000, 0x0000, false},
  };
  for (const Case& c : cases) {
    Header h;
    h.cap_word = c.word;
    h.cap_word_copy = c.copy;
    EXPECT_EQ(IsType2Plus(h), c.plus) << c.name;
  }
}

TEST(PacketFormat, MessageHeaderWordsAndBack) {
  const uint8_t bytes[kMsgHeaderSize] = {2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  MessageHeader m = DecodeMessageHeader(bytes);
  EXPECT_EQ(m.type, 2);
  EXPECT_EQ(m.orig_node, 0x0201);
  EXPECT_EQ(m.dest_node, 0x0403);
  EXPECT_EQ(m.orig_net, 0x0605);
  EXPECT_EQ(m.dest_net, 0x0807);
  EXPECT_EQ(m.attributes, 0x0A09);
  EXPECT_EQ(m.cost, 0x0C0B);
  auto back = EncodeMessageHeader(m);
  for (size_t i = 0; i < kMsgHeaderSize; ++i) EXPECT_EQ(back[i], bytes[i]) << "offset " << i;
}

// Headers written by other programs come back byte for byte: nothing is dropped or moved.
TEST(PacketFormat, RealPacketHeadersSurviveDecodeAndEncode) {
  TV_REQUIRE_SHARED_DATA();
  for (const char* name : {"ifmail/pkt.pkt", "ifmail/testpkt.pkt", "python-ftn/sample.pkt",
                           "fidogate/ftn2rfc-test009.pkt"}) {
    std::string bytes = test::ReadFile(test::SharedDataDir() + "/" + name);
    ASSERT_GE(bytes.size(), kHeaderSize) << name;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    auto back = EncodeHeader(DecodeHeader(in));
    EXPECT_EQ(std::string(back.begin(), back.end()), bytes.substr(0, kHeaderSize)) << name;
  }
}

}  // namespace
}  // namespace tv::pkt
