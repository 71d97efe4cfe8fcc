// libFuzzer target: any bytes as a routex database image. Decoding either reads a tree, refuses a
// foreign signature, or stops at damage it places inside the input; a tree it read encodes to an
// image that decodes to the same tree again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "routex/database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tv::routex::PathTree tree(0, 0);
  tv::routex::LoadResult r = tv::routex::DecodeDatabase(bytes, &tree);
  switch (r.outcome) {
    case tv::routex::LoadResult::kLoaded:
      break;
    case tv::routex::LoadResult::kOldBase:
      return 0;
    case tv::routex::LoadResult::kBadBase:
      if (r.offset < 0 || static_cast<size_t>(r.offset) > size || r.reason.empty()) abort();
      break;
    default:
      abort();  // nothing was opened
  }
  // What was read, complete or up to the damage, is a whole tree.
  std::string image = tv::routex::EncodeDatabase(tree);
  tv::routex::PathTree again(1, 1);
  if (tv::routex::DecodeDatabase(image, &again).outcome != tv::routex::LoadResult::kLoaded) abort();
  if (tv::routex::EncodeDatabase(again) != image) abort();
  return 0;
}
