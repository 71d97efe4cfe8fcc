/*
 * Tests the packet reader on packet files written by other FTN software, kept in the shared test
 * data, and on cut-short and byte-flipped copies of them. Every read goes through ReadBytes, which
 * puts the bytes in an anonymous memory file, reads the header and then calls Next until it stops
 * answering kMessage. The messages, the result that stopped the loop and the reported error offset
 * are gathered in a ReadResult, which each test checks.
 */
#include "kernel/packet/packet_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/harness.h"
#include "tests/support/shared_data.h"

namespace tv::kernel {
namespace {

// When the memory file cannot be made or filled, or the header does not read, header_ok stays
// false, messages stays empty, last stays kEnd and error_offset stays -1.
struct ReadResult {
  bool header_ok = false;
  PacketHeader header;
  std::vector<PacketMessage> messages;
  // Left at kEnd when the header fails, so a failed read looks like a clean end unless header_ok
  // is checked first.
  PacketReader::Result last = PacketReader::Result::kEnd;
  // -1 unless the header was read: the reader's offset is only asked for on that path.
  int64_t error_offset = -1;
};

// Reads a packet held in memory (through an anonymous file, so no disk is involved).
ReadResult ReadBytes(std::string_view bytes) {
  ReadResult r;
  int fd = memfd_create("packet", 0);
  if (fd < 0) return r;
  // A short write or a failed rewind counts as a failure. Write leaves the file offset at the end,
  // so it is put back to 0 before the reader gets the descriptor.
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return r;
  }
  PacketReader reader(fd);
  r.header_ok = reader.ReadHeader(&r.header);
  if (r.header_ok) {
    // One message object is reused for each Next call, and push_back stores a copy of it each
    // time.
    PacketMessage m;
    while ((r.last = reader.Next(&m)) == PacketReader::Result::kMessage) r.messages.push_back(m);
    // Read after the loop, whatever result stopped it.
    r.error_offset = reader.error_offset();
  }
  close(fd);
  return r;
}

std::string Data(const char* name) {
  // "ifmail/pkt.pkt", for example, becomes TV_SHARED_DATA + "/ifmail/pkt.pkt".
  return std::string(TV_SHARED_DATA) + "/" + name;
}

ReadResult ReadAll(const std::string& path) {
  // The whole file is read into memory first, so file tests and in-memory tests share one reading
  // path.
  return ReadBytes(test::ReadFile(path));
}

// Each case must read to a clean kEnd with the expected message count and variant. Addresses are
// compared only when orig.zone is not 0, and the first sender only when first_from is set.
TEST(PacketReader, ReadsPacketsOfOtherSoftware) {
  TV_NEED_SHARED_DATA();
  struct Case {
    const char* file;
    PacketVariant variant;
    FtnAddress orig, dest;
    size_t messages;
    const char* first_from;
  } cases[] = {
      {"ifmail/pkt.pkt",
       PacketVariant::kType2Plus,
       {2, 5020, 49, 0},
       {2, 5020, 230, 0},
       1,
       "Igor Grischenko"},
      {"python-ftn/sample.pkt",
       PacketVariant::kType2Plus,
       {1, 322, 761, 0},
       {99, 99, 99, 0},
       1,
       nullptr},
      {"fidogate/ftn2rfc-test009.pkt", PacketVariant::kType2Plus, {}, {}, 7, nullptr},
      {"ifmail/testpkt.pkt",
       PacketVariant::kType2Plus,
       {2, 5020, 230, 0},
       {2, 5020, 230, 0},
       1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReadResult r = ReadAll(Data(c.file));
    ASSERT_TRUE(r.header_ok);
    EXPECT_EQ(r.last, PacketReader::Result::kEnd);
    EXPECT_EQ(r.messages.size(), c.messages);
    EXPECT_EQ(static_cast<int>(r.header.variant), static_cast<int>(c.variant));
    // The fidogate case leaves both addresses as {} with zone 0, so its addresses are not
    // compared.
    if (c.orig.zone != 0) {
      EXPECT_EQ(r.header.orig, c.orig);
      EXPECT_EQ(r.header.dest, c.dest);
    }
    if (c.first_from != nullptr) {
      // at(0) throws instead of reading past the end when no message was read.
      EXPECT_EQ(r.messages.at(0).from_name, c.first_from);
    }
  }
}

TEST(PacketReader, KeepsCp866LettersThatLookLikeSoftReturns) {
  TV_NEED_SHARED_DATA();
  ReadResult r = ReadAll(Data("fidogate/ftn2rfc-test009.pkt"));
  size_t letters = 0;
  for (const PacketMessage& m : r.messages)
    for (const std::string& l : m.lines) {
      // Cast to uint8_t because char may be signed, and then 0x8D would never compare equal. The
      // test passes when at least one such byte comes through in any line.
      for (char c : l) letters += static_cast<uint8_t>(c) == 0x8D ? 1 : 0;
    }
  EXPECT_GT(letters, 0u);
}

TEST(PacketReader, EchomailLinesComeInOrder) {
  TV_NEED_SHARED_DATA();
  ReadResult r = ReadAll(Data("ifmail/pkt.pkt"));
  ASSERT_EQ(r.messages.size(), 1u);
  const std::vector<std::string>& lines = r.messages[0].lines;
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with".
  EXPECT_EQ(lines.front().rfind("AREA:", 0), 0u);
  EXPECT_EQ(lines.back().rfind("\x01PATH:", 0), 0u);
}

// Every prefix of a real packet reads without a crash: either a clean header failure or damage at
// an offset inside the file; messages before the cut stay whole.
TEST(PacketReader, TruncationAtEveryOffset) {
  TV_NEED_SHARED_DATA();
  std::string bytes = test::ReadFile(Data("fidogate/ftn2rfc-test009.pkt"));
  ReadResult full = ReadAll(Data("fidogate/ftn2rfc-test009.pkt"));
  // cut stays below the file size, so every prefix is shorter than the whole packet and none of
  // them may end in kEnd.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ReadResult r = ReadBytes(std::string_view(bytes).substr(0, cut));
    if (!r.header_ok) {
      // A header failure is accepted only for prefixes under 58 bytes. Any longer prefix must read
      // a header.
      EXPECT_LT(cut, 58u);
      continue;
    }
    // Streaming cut shows which prefix failed.
    ASSERT_EQ(r.last, PacketReader::Result::kDamaged) << cut;
    EXPECT_LE(r.error_offset, static_cast<int64_t>(cut));
    // Messages read before the damage must match the messages at the same index of the uncut read,
    // line for line.
    for (size_t i = 0; i < r.messages.size(); ++i)
      EXPECT_EQ(r.messages[i].lines, full.messages[i].lines);
  }
}

TEST(PacketReader, FlippedBytesNeverCrash) {
  TV_NEED_SHARED_DATA();
  std::string bytes = test::ReadFile(Data("ifmail/pkt.pkt"));
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (uint8_t mask : {0x80, 0xFF}) {
      // A fresh copy each time, so only one byte differs from the file. Each byte is tried twice,
      // once with only its top bit flipped and once with all bits flipped.
      std::string b = bytes;
      b[i] = static_cast<char>(b[i] ^ mask);
      ReadResult r = ReadBytes(b);
      // The intact file holds one message. A damaged copy may read a little differently but never
      // yields more than two.
      EXPECT_LE(r.messages.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace tv::kernel
