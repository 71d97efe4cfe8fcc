// Placeholder launcher: joins the command line and hands it to the kernel.
#include <cstdio>
#include <string>

#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace {

uint8_t PlainConsole(uint8_t type, int32_t /*value*/, const uint8_t* text) {
  if (type == kConsoleWrite && text != nullptr) fwrite(text + 1, 1, text[0], stdout);
  if (type == kConsoleNewLine) fputc('\n', stdout);
  return type == kConsoleGetAttr ? 7 : 0;
}

int32_t NoCommand(const uint8_t* /*cmd*/) { return 127; }

}  // namespace

int main(int argc, char** argv) {
  kernelInit();
  std::string line = argv[0];
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  static LauncherRecord record{PlainConsole, NoCommand, 0, 0};
  return kernelRun(tv::ShortString(line).pas(), &record);
}
