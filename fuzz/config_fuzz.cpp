// libFuzzer target: any bytes as a configuration. The input is the file /fuzz/main.cfg up to its
// first NUL byte and /fuzz/inc.cfg after it; both are read from memory, and any other file an
// Include names cannot be opened, so nothing outside the process is touched. A parse either loads
// blocks and keys within their limits or ends in one error that points into a line it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/config_parser.h"

namespace {

constexpr char kMain[] = "/fuzz/main.cfg";
constexpr char kIncluded[] = "/fuzz/inc.cfg";

bool ValueIsClean(const std::string& text) {
  if (text.size() > 255) return false;
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if ((b < 0x20 && b != '\t' && b != 0x01) || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string main_text = all.substr(0, nul);
  std::string included = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  tv::kernel::ConfigFileReader reader = [&](const std::string& path, size_t limit,
                                            std::string* text, std::string* reason,
                                            tv::kernel::ConfigFileId* id) {
    const std::string* source = path == kMain       ? &main_text
                                : path == kIncluded ? &included
                                                    : nullptr;
    if (source == nullptr) {
      *reason = std::string("cannot open: ") + std::strerror(ENOENT);
      return false;
    }
    if (source->size() > limit) {
      *reason = "too large";
      return false;
    }
    *text = *source;
    id->ino = source == &main_text ? 1 : 2;
    return true;
  };
  tv::kernel::ConfigData config;
  tv::kernel::ConfigError error;
  if (tv::kernel::ParseConfigFile(kMain, &config, &error, reader)) {
    for (const auto& [key, value] : config.globals)
      if (key.empty() || !ValueIsClean(key) || !ValueIsClean(value)) abort();
    for (const auto& block : config.blocks) {
      if (block->name.empty() || !ValueIsClean(block->name)) abort();
      for (const auto& [key, value] : block->keys)
        if (key.empty() || !ValueIsClean(key) || !ValueIsClean(value)) abort();
    }
    return 0;
  }
  if (error.file != kMain && error.file != kIncluded) abort();
  if (error.reason.empty() || error.line < 0) abort();
  if (error.column >= 0 &&
      (error.line == 0 || static_cast<size_t>(error.column) > error.source.size()))
    abort();
  std::string text = error.Text();
  // The shown line never carries a control byte (a line end would break the caret's alignment).
  size_t shown = text.find('\n');
  if (shown != std::string::npos)
    for (size_t i = shown + 1; i < text.size(); ++i)
      if (text[i] != '\n' && (static_cast<uint8_t>(text[i]) < 0x20 || text[i] == 0x7F)) abort();
  return 0;
}
