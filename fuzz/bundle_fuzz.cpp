// libFuzzer target: any bytes as an ARCmail bundle, read by the library under the import's rule
// (plain packet names only, a total size limit). Reading must end, never crash, and never count
// more unpacked bytes than the limit lets through plus one block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/transit/bundle_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = 8 << 20;
  uint64_t refused = 0;
  tv::kernel::BundleReadResult r = tv::kernel::ReadBundleBytes(
      data, size, /*folder=*/"", {kLimit},
      [&refused](std::string_view name, tv::kernel::EntryRefusal why) {
        ++refused;
        // A refused name is never a plain packet name, unless it was refused for its kind.
        if (why == tv::kernel::EntryRefusal::kName && tv::kernel::IsPlainPacketName(name)) abort();
        (void)tv::kernel::EscapedEntryName(name);
      });
  if (r.refused != refused) abort();
  if (r.bytes > kLimit + 64 * 1024) abort();
  if (r.packets != 0) abort();  // nothing is written without a folder
  return 0;
}
