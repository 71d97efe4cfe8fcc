/*
 * Tests of the *.MSG base, each in its own TempDir. The tests check that EncodeMsgFile puts the
 * fields at the header's fixed offsets and that DecodeMsgFile reads them back, and that a folder
 * with another program's high-water mark in 1.MSG is numbered, appended to and rewritten around
 * that file. They check that rewrites keep the umask and leave no temporary file behind, and that
 * unsynced changes to the attribute word alone are written into the same file. The last test cuts
 * and bit-flips an encoded file.
 */
#include "kernel/msgbase/msg_base.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

using tv::test::TempDir;

// Sample message from 2:5020/1.7 to 2:5020/9999, with the address fields in the order zone, net,
// node, point, as the word checks in FileLayoutRoundTrip show.
StoredMessage Netmail() {
  StoredMessage m;
  m.from_name = "Anna Smirnova";
  m.to_name = "SysOp";
  m.subject = "Link test";
  m.date_text = "13 Dec 26  20:10:00";
  m.attributes = 0x0101;
  m.from = {2, 5020, 1, 7};
  m.to = {2, 5020, 9999, 0};
  // The FMPT literal is split so that the hex escape \x01 cannot take the following F as another
  // hex digit.
  m.lines = {"\x01INTL 2:5020/9999 2:5020/1",
             "\x01"
             "FMPT 7",
             "Hi!", "", "Anna"};
  return m;
}

TEST(MsgBaseTest, FileLayoutRoundTrip) {
  std::string bytes = EncodeMsgFile(Netmail(), 5);
  // Each line costs its length plus one CR: 26+1, 7+1, 3+1, 0+1 and 4+1 make 45, and then one
  // closing NUL.
  ASSERT_EQ(bytes.size(), kMsgHeaderSize + 45 + 1);
  EXPECT_EQ(bytes.substr(0, 14), std::string("Anna Smirnova\0", 14));
  // The 19-character date fits in the 20-byte field with its NUL, since PutField copies at most
  // size-1 bytes.
  EXPECT_EQ(bytes.substr(144, 20), std::string("13 Dec 26  20:10:00\0", 20));
  // Header words are little-endian: low byte first.
  auto word = [&](size_t at) { return uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8); };
  EXPECT_EQ(word(166), 9999);  // destNode
  EXPECT_EQ(word(168), 1);     // origNode
  EXPECT_EQ(word(172), 5020);  // origNet
  EXPECT_EQ(word(182), 7);     // origPoint
  EXPECT_EQ(word(184), 5);     // replyTo
  EXPECT_EQ(word(186), 0x0101);
  EXPECT_EQ(bytes.back(), '\0');
  StoredMessage back;
  uint16_t reply_to = 0;
  ASSERT_TRUE(DecodeMsgFile(bytes, "x.msg", &back, &reply_to).ok);
  EXPECT_EQ(reply_to, 5);
  EXPECT_EQ(back.lines, Netmail().lines);
  // Both zones are 2, inside 1..4095, so the decoder takes zones and points rather than treating
  // those bytes as time stamps.
  EXPECT_EQ(back.from, Netmail().from);
  EXPECT_EQ(back.to, Netmail().to);
}

TEST(MsgBaseTest, NumbersHighWaterAndWrites) {
  TempDir dir;
  // Another program's base: a high-water mark in 1.MSG, messages 2 and 7 (upper-case names).
  StoredMessage hwm;
  hwm.from_name = "CrashMail II";
  hwm.to_name = "All";
  hwm.subject = "HighWater mark";
  // The 2 passed here lands in the replyTo word, which is the high-water mark the base reports.
  std::ofstream(dir / "1.MSG", std::ios::binary) << EncodeMsgFile(hwm, 2);
  std::ofstream(dir / "2.MSG", std::ios::binary) << EncodeMsgFile(Netmail(), 0);
  std::ofstream(dir / "7.MSG", std::ios::binary) << EncodeMsgFile(Netmail(), 0);
  // MsgNumberOfName gives 0 for this name, so it is never listed.
  std::ofstream(dir / "notes.txt") << "not a message";
  BaseStatus s;
  auto base = OpenMessageBase(BaseType::kMsg, dir.path(), &s);
  ASSERT_TRUE(s.ok);
  // 1 is left out because its subject marks it as the high-water mark.
  EXPECT_EQ(base->Numbers(), (std::vector<uint32_t>{2, 7}));
  EXPECT_EQ(base->HighWater(), 2u);
  EXPECT_EQ(base->NumbersAfter(2), (std::vector<uint32_t>{7}));
  uint32_t n = 0;
  ASSERT_TRUE(base->Append(Netmail(), &n).ok);
  // The next number is one past the highest found: 7 + 1.
  EXPECT_EQ(n, 8u);
  StoredMessage m = Netmail();
  m.number = 7;
  m.subject = "Changed";
  ASSERT_TRUE(base->Update(m).ok);
  ASSERT_TRUE(base->Read(7, &m).ok);
  EXPECT_EQ(m.subject, "Changed");
  ASSERT_TRUE(base->Delete(2).ok);
  // Rewrites the replyTo word of 1.MSG through a temporary file and a rename.
  ASSERT_TRUE(base->SetHighWater(8).ok);
  // A second base lists the folder afresh, so these results come from the disk and not from the
  // first base's map.
  auto again = OpenMessageBase(BaseType::kMsg, dir.path(), &s);
  EXPECT_EQ(again->Numbers(), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(again->HighWater(), 8u);
  // No temporary file (prefix ".tv-msg-") may survive an append or a rewrite.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tv-"), std::string::npos);
}

TEST(MsgBaseTest, RewritesHonourTheUmaskAndKeepTheOtherFiles) {
  // With mask 0 files must be 0644; with 027 they must be 0640.
  for (mode_t mask : {mode_t{0}, mode_t{027}}) {
    TempDir dir;
    BaseStatus s;
    mode_t saved = umask(mask);
    auto base = OpenMessageBase(BaseType::kMsg, dir.path(), &s);
    uint32_t n = 0;
    bool written = s.ok && base->Append(Netmail(), &n).ok;
    StoredMessage m = Netmail();
    m.number = n;
    m.subject = "Changed";
    bool updated = written && base->Update(m).ok && base->SetHighWater(n).ok;
    // The umask is restored before any ASSERT can return from the test.
    umask(saved);
    ASSERT_TRUE(updated) << mask;
    ASSERT_TRUE(base->Read(n, &m).ok);
    EXPECT_EQ(m.subject, "Changed");
    for (const auto& e : fs::directory_iterator(dir.path())) {
      struct stat st {};
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask) << e.path() << " " << mask;
      // No hidden or temporary name may be left in the folder.
      EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << e.path();
    }
  }
}

// Marks made without a sync each (export's Sent after its journal): a change of the attributes
// alone is written in place, the same file with its text untouched; a change of the text is still a
// whole new file. Flush puts both on the disk.
TEST(MsgBaseTest, UnsyncedAttributeChangesAreWrittenInPlace) {
  // Twenty messages are more than the sixteen files Flush syncs one by one, so Flush takes its
  // sync-the-whole-file-system path.
  TempDir dir;
  BaseStatus s;
  auto base = OpenMessageBase(BaseType::kMsg, dir.path(), &s);
  ASSERT_TRUE(s.ok);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 20; ++i) {
    uint32_t n = 0;
    ASSERT_TRUE(base->Append(Netmail(), &n).ok);
    numbers.push_back(n);
  }
  // An unchanged inode shows the file was written in place and not replaced by a rename.
  auto inode = [&](uint32_t n) {
    struct stat st {};
    EXPECT_EQ(stat((dir / (std::to_string(n) + ".msg")).c_str(), &st), 0);
    return st.st_ino;
  };
  std::vector<ino_t> before;
  for (uint32_t n : numbers) before.push_back(inode(n));
  // Without a high-water mark, 1.msg is an ordinary message here.
  const std::string text_before = test::ReadFile(dir / "1.msg").substr(kMsgHeaderSize);
  base->SetSyncWrites(false);
  for (uint32_t n : numbers) {
    StoredMessage m;
    ASSERT_TRUE(base->Read(n, &m).ok);
    // Only the attribute word (bytes 186-187) changes and the size stays the same, so Update
    // writes those bytes in place.
    m.attributes |= 0x0008;  // Sent
    // The last message grows, so its size differs and Update writes a whole new file instead.
    if (n == numbers.back()) m.lines.push_back("a new line");
    ASSERT_TRUE(base->Update(m).ok);
  }
  ASSERT_TRUE(base->Flush().ok);
  for (size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(numbers[i]);
    StoredMessage m;
    ASSERT_TRUE(base->Read(numbers[i], &m).ok);
    EXPECT_EQ(m.attributes & 0x0008, 0x0008);
    if (i + 1 < numbers.size())
      EXPECT_EQ(inode(numbers[i]), before[i]);
    else
      EXPECT_EQ(m.lines.back(), "a new line");
  }
  // The in-place write touched only the header, so the text of 1.msg is byte for byte as before.
  EXPECT_EQ(test::ReadFile(dir / "1.msg").substr(kMsgHeaderSize), text_before);
}

TEST(MsgBaseTest, TruncatedAndFlippedFiles) {
  std::string whole = EncodeMsgFile(Netmail(), 0);
  for (size_t size = 0; size < whole.size(); ++size) {
    StoredMessage m;
    uint16_t r = 0;
    BaseStatus s = DecodeMsgFile(std::string_view(whole).substr(0, size), "9.msg", &m, &r);
    // A file shorter than the header fails, and the status names the file with the offset equal to
    // the bytes present.
    if (size < kMsgHeaderSize) {
      EXPECT_FALSE(s.ok);
      EXPECT_EQ(s.file, "9.msg");
      EXPECT_EQ(s.offset, static_cast<int64_t>(size));
    } else {
      // A cut in the text loses only the text after the cut.
      ASSERT_TRUE(s.ok);
      EXPECT_EQ(m.subject, "Link test");
    }
  }
  for (size_t at = 0; at < whole.size(); ++at) {
    std::string bad = whole;
    // XOR with 0xFF changes every bit of one byte; it can turn the closing NUL or a CR into
    // another byte, yet decoding must still succeed and yield lines without CR.
    bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    StoredMessage m;
    uint16_t r = 0;
    EXPECT_TRUE(DecodeMsgFile(bad, "9.msg", &m, &r).ok);
    for (const std::string& line : m.lines) EXPECT_EQ(line.find('\r'), std::string::npos);
  }
}

}  // namespace
}  // namespace tv::kernel
