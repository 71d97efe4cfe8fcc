/*
 * Tests for the conversion between stored FTS messages and JAM subfields, header CRCs, date text
 * and CR-split lines. Each conversion test builds a StoredMessage, runs StoredToJam, and checks
 * the subfields, CRCs, attribute bits and CR-joined text it produces. It then feeds that content
 * back through JamToStored and compares the lines against those the test started with. The Find
 * helper locates subfields by id and by occurrence.
 */
#include "kernel/msgbase/fts_jam_text.h"

#include <gtest/gtest.h>

namespace tv::kernel {
namespace {

// Gives the nth subfield (counting from 0) whose lo_id matches, or nullptr when fewer match. nth
// only counts down on matching subfields.
const jam::Subfield* Find(const JamContent& c, uint16_t id, int nth = 0) {
  for (const jam::Subfield& s : c.subfields)
    if (s.lo_id == id && nth-- == 0) return &s;
  return nullptr;
}

TEST(JamCrcTest, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"All", 0xC4E78E22},
      {"all", 0xC4E78E22},
      {"2:5063/88 45fb9778", 0x98129133},
      {"Mithgol the Webmaster", 0x5B12347C},
      {"", 0xFFFFFFFF},
  };
  // "All" and "all" give the same CRC, so ASCII letters are folded before hashing.
  for (const Case& c : cases) EXPECT_EQ(jam::JamCrc(c.text), c.crc) << c.text;
  // Only ASCII letters fold: a CP866 capital and its small letter differ.
  EXPECT_NE(jam::JamCrc("\x80"), jam::JamCrc("\xa0"));
}

TEST(FtsJamTextTest, EchomailLinesBecomeSubfieldsAndComeBackInTheUsualOrder) {
  StoredMessage m;
  m.from_name = "Ivan Petrov";
  m.to_name = "All";
  m.subject = "Hello";
  m.from = {2, 5020, 1, 0};
  m.lines = {"\x01MSGID: 2:5020/1 12345678",
             "\x01REPLY: 2:5020/2 87654321",
             "\x01PID: tv 1.0",
             "\x01TZUTC: 0300",
             "\x01"
             "CHRS: CP866 2",
             "\x01"
             "FLAGS DIR NPD",
             "Hello, All!",
             "",
             "--- tv",
             " * Origin: Moscow (2:5020/1)",
             "SEEN-BY: 5020/1 2",
             "SEEN-BY: 5030/3",
             "\x01PATH: 5020/1"};
  JamContent c = StoredToJam(m);
  ASSERT_NE(Find(c, jam::kSfMsgId), nullptr);
  EXPECT_EQ(Find(c, jam::kSfMsgId)->data, "2:5020/1 12345678");
  EXPECT_EQ(c.msgid_crc, jam::JamCrc("2:5020/1 12345678"));
  EXPECT_EQ(c.reply_crc, jam::JamCrc("2:5020/2 87654321"));
  // The receiver CRC is that of to_name "All", the same value as in the JamCrc cases.
  EXPECT_EQ(c.receiver_crc, 0xC4E78E22u);
  EXPECT_EQ(Find(c, jam::kSfFtsKludge)->data, "CHRS: CP866 2");
  // From "FLAGS DIR NPD" the DIR flag becomes kAttrDirect and only the unmapped NPD stays in the
  // flags subfield.
  EXPECT_EQ(Find(c, jam::kSfFlags)->data, "NPD");
  EXPECT_NE(c.attribute & jam::kAttrDirect, 0u);
  EXPECT_NE(c.attribute & jam::kAttrTypeEcho, 0u);
  EXPECT_EQ(Find(c, jam::kSfSeenBy2D, 1)->data, "5030/3");
  EXPECT_EQ(Find(c, jam::kSfPath2D)->data, "5020/1");
  EXPECT_EQ(Find(c, jam::kSfOAddress)->data, "2:5020/1");
  // Echomail gets an origin address from the Origin line but no destination address.
  EXPECT_EQ(Find(c, jam::kSfDAddress), nullptr);
  // Kludges, SEEN-BY and PATH are taken out of the text, and each body line, the empty one
  // included, ends with a CR.
  EXPECT_EQ(c.text, "Hello, All!\r\r--- tv\r * Origin: Moscow (2:5020/1)\r");

  StoredMessage back;
  JamToStored(c.subfields, c.text, c.attribute, &back);
  // On the way back FLAGS comes before CHRS, so the order differs from the input.
  std::vector<std::string> want = {"\x01MSGID: 2:5020/1 12345678",
                                   "\x01REPLY: 2:5020/2 87654321",
                                   "\x01PID: tv 1.0",
                                   "\x01TZUTC: 0300",
                                   "\x01"
                                   "FLAGS DIR NPD",
                                   "\x01"
                                   "CHRS: CP866 2"};
  // Index 6 onward (body, tearline, origin, SEEN-BY, PATH) returns unchanged.
  want.insert(want.end(), m.lines.begin() + 6, m.lines.end());
  EXPECT_EQ(back.lines, want);
  EXPECT_EQ(back.from_name, "Ivan Petrov");
  EXPECT_FALSE(back.netmail);
}

TEST(FtsJamTextTest, NetmailAddressesFoldIntoSubfieldsAndReturnAsIntlFmptTopt) {
  StoredMessage m;
  m.netmail = true;
  m.attributes = 0x0001 | 0x0100;  // Private, Local
  m.lines = {"\x01INTL 2:5020/9999 2:5020/1",
             "\x01"
             "FMPT 7",
             "\x01TOPT 3", "Hi"};
  JamContent c = StoredToJam(m);
  // The origin address is the second INTL address with FMPT as point, and the destination is the
  // first with TOPT.
  EXPECT_EQ(Find(c, jam::kSfOAddress)->data, "2:5020/1.7");
  EXPECT_EQ(Find(c, jam::kSfDAddress)->data, "2:5020/9999.3");
  EXPECT_EQ(c.attribute & (jam::kAttrPrivate | jam::kAttrLocal | jam::kAttrTypeNet),
            jam::kAttrPrivate | jam::kAttrLocal | jam::kAttrTypeNet);
  StoredMessage back;
  JamToStored(c.subfields, c.text, c.attribute, &back);
  EXPECT_EQ(back.lines, m.lines);
  EXPECT_EQ(back.attributes, m.attributes);
  EXPECT_TRUE(back.netmail);
}

TEST(FtsJamTextTest, DatesAndLines) {
  uint32_t s = 0;
  ASSERT_TRUE(DateTextToSeconds("18 Nov 19  21:42:33", &s));
  EXPECT_EQ(SecondsToDateText(s), "18 Nov 19  21:42:33");
  // These are rejected: an empty text, day 32, an unknown month, and hour 25 with no seconds.
  for (const char* bad : {"", "32 Nov 19  21:42:33", "18 Nox 19  21:42:33", "18 Nov 19  25:00"})
    EXPECT_FALSE(DateTextToSeconds(bad, &s)) << bad;
  // "\r\n" counts as one break, while "\r\r" yields an empty line.
  EXPECT_EQ(SplitCrLines("a\r\nb\r\rc"), (std::vector<std::string>{"a", "b", "", "c"}));
  // A trailing CR adds no empty last line.
  EXPECT_EQ(SplitCrLines("a\r"), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace tv::kernel
