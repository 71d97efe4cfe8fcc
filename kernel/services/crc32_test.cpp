/*
 * Checks Crc32Update against fixed known values and against a bit-at-a-time reference over random
 * data, checks that the table-only path and a CRC fed in two pieces give the same result, and
 * checks Crc32OfFile on a file larger than one read block and on a missing path, a directory and a
 * FIFO with no writer.
 */
#include "kernel/services/crc32.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <string>

#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

// Bit-by-bit reference, independent of the table code.
uint32_t SlowCrc(const std::string& data) {
  // Starts from all ones and inverts at the end, so its result compares directly with Crc32Update
  // started from crc = 0.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc32Update(0, c.data.data(), c.data.size()), c.crc) << '"' << c.data << '"';
  }
}

TEST(Crc32, PiecesAndLengthsMatchTheBitwiseReference) {
  std::mt19937 rng(7);
  std::string data(4099, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // Lengths just below, at and just above 16, 64 and 128 exercise both full blocks and leftover
  // bytes in the table code.
  for (size_t len : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 200u, 4099u}) {
    std::string piece = data.substr(0, len);
    uint32_t whole = Crc32Update(0, piece.data(), piece.size());
    EXPECT_EQ(whole, SlowCrc(piece)) << len;
    EXPECT_EQ(Crc32UpdateTables(0, piece.data(), piece.size()), whole) << len;
    // For len 1 the cut is 0, so an empty first piece is covered as well; for 4099 the pieces are
    // 1366 and 2733 bytes.
    size_t cut = len / 3;
    uint32_t split = Crc32Update(Crc32Update(0, piece.data(), cut), piece.data() + cut, len - cut);
    EXPECT_EQ(split, whole) << len;
  }
}

TEST(Crc32, FileAndFailures) {
  test::TempDir dir;
  std::string big(3 * 1024 * 1024 + 5, 'x');  // more than one read block
  big[12345] = 'y';
  test::WriteFile(dir / "big.bin", big);
  int error = -1;
  EXPECT_EQ(Crc32OfFile((dir / "big.bin").string(), &error), SlowCrc(big));
  EXPECT_EQ(error, 0);

  EXPECT_EQ(Crc32OfFile((dir / "missing").string(), &error), 0u);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(Crc32OfFile(dir.path().string(), &error), 0u);
  EXPECT_EQ(error, EISDIR);
  // A FIFO without a writer: answered at once, never waited on.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(Crc32OfFile((dir / "fifo").string(), &error), 0u);
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
}  // namespace tv::kernel
