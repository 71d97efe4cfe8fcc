/*
 * Measures the live heap and prints it as one coloured console line through the console service
 * callback. Each attribute change and each piece of text is its own request. The line ends with
 * the caller's restore attribute and a new line.
 */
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
  // uordblks counts arena bytes in use and hblkhd counts bytes in blocks mapped on their own, so
  // the sum covers both.
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

void PrintMemoryLine(int64_t bytes, uint8_t restore_attr, ConsoleServiceFn console) {
  auto write = [console](std::string_view text) {
    console(kConsoleWrite, 0, ShortString(text).pas());
  };
  console(kConsoleSetAttr, kLabelAttr, nullptr);
  write("    In asshole ");
  console(kConsoleSetAttr, kNumberAttr, nullptr);
  write(WithThousands(bytes));
  console(kConsoleSetAttr, kLabelAttr, nullptr);
  write(" bytes.");
  console(kConsoleSetAttr, restore_attr, nullptr);
  write("");
  console(kConsoleNewLine, 0, nullptr);
}

}  // namespace tv::launcher
