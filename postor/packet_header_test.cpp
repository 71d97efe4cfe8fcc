#include "postor/packet_header.h"

#include <gtest/gtest.h>

namespace tv::postor {
namespace {

TEST(PacketHeaderTest, BytesOfAHandMadeHeader) {
  PacketHeaderInfo info{
      {2, 5020, 100, 7}, {3, 712, 0x1234, 2}, {1999, 2, 5, 14, 7, 9}, "SECRETPW9"};
  auto h = EncodePacketHeader(info);
  // Written from the packet layout: 16-bit fields low byte first.
  const uint8_t want[58] = {100,  0,    0x34, 0x12,          // orig node, dest node
                            0xCF, 0x07, 2,    0,    5,   0,  // 1999, March (2), day 5
                            14,   0,    7,    0,    9,   0,  // 14:07:09
                            0,    0,    2,    0,             // baud, type 2
                            0x9C, 0x13, 0xC8, 0x02,          // nets 5020, 712
                            0,    0,                         // product low, revision major
                            'S',  'E',  'C',  'R',  'E', 'T', 'P', 'W',  // password, cut to 8
                            2,    0,    3,    0,                         // zones (first copy)
                            0,    0,                                     // aux net
                            0x00, 0x01,  // capability word, byte-swapped copy
                            0,    0,     // product high, revision minor
                            0x01, 0x00,  // capability word
                            2,    0,    3,    0,    7,   0,   2,   0,  // zones, points
                            0,    0,    0,    0};                      // product data
  for (size_t i = 0; i < 58; ++i) EXPECT_EQ(h[i], want[i]) << "offset " << i;
}

TEST(PacketHeaderTest, ShortPasswordIsNulPaddedAndPartsKeepTheirLow16Bits) {
  PacketHeaderInfo info{{70000, -1, 0, 0}, {}, {}, "AB"};
  auto h = EncodePacketHeader(info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[26]), 8),
            std::string("AB\0\0\0\0\0\0", 8));
  EXPECT_EQ(h[46] | h[47] << 8, 70000 & 0xFFFF);
  EXPECT_EQ(h[20] | h[21] << 8, 0xFFFF);
}

TEST(PacketHeaderTest, MessageHeaderWords) {
  auto m = EncodeMessageHeader({2, 5020, 100, 7}, {2, 463, 1, 0});
  const uint8_t want[14] = {2, 0, 100, 0, 1, 0, 0x9C, 0x13, 0xCF, 0x01, 0, 0, 0, 0};
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(m[i], want[i]) << "offset " << i;
}

}  // namespace
}  // namespace tv::postor
