// An independent reader of Squish bases for the tests that run the real program, written from
// the Squish developer documents' byte layout and sharing no code with the kernel's base: every
// message as found through the index, and a check of every invariant a reader beside us relies
// on (the message chain in index order, the free chain, frames tiling the file, counts, hashes).
#ifndef TRELVANE_TESTS_SQUISH_SUPPORT_H_
#define TRELVANE_TESTS_SQUISH_SUPPORT_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tests/support/harness.h"

namespace tv::test {

struct SquishMsg {
  uint32_t umsgid = 0;
  uint32_t position = 0;  // 1.. in the index: Squish's message number
  uint32_t hash = 0;      // of the index record
  std::string xmsg;       // the 238 bytes as on disk
  std::string ctrl, text;
  uint32_t reply_to = 0;
  std::array<uint32_t, 9> replies{};
};

struct SquishImage {
  std::string header;  // the 256 bytes
  uint32_t num_msg = 0, high_water = 0, uid = 0, free_frame = 0, end_frame = 0;
  size_t free_frames = 0;
  std::map<uint32_t, SquishMsg> live;  // by UMSGID
};

// Reads the base at `base` (without extension) and checks it; false with *error naming what is
// wrong.
bool ReadSquishBase(const fs::path& base, SquishImage* out, std::string* error);

}  // namespace tv::test

#endif  // TRELVANE_TESTS_SQUISH_SUPPORT_H_
