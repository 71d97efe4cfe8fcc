#include "launcher/memory_line.h"

#include <malloc.h>

#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"
#include "trelvane/text.h"

namespace tv::launcher {

namespace {

constexpr uint8_t kLabelAttr = 12;
constexpr uint8_t kNumberAttr = 15;

}  // namespace

int64_t HeapBytesInUse() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

void PrintMemoryLine(int64_t bytes, uint8_t restore_attr) {
  conSetColor(kLabelAttr);
  conWrite(ShortString("    In asshole ").pas());
  conSetColor(kNumberAttr);
  conWrite(ShortString(WithThousands(bytes)).pas());
  conSetColor(kLabelAttr);
  conWrite(ShortString(" bytes.").pas());
  conSetColor(restore_attr);
  conWriteLn(ShortString().pas());
}

}  // namespace tv::launcher
