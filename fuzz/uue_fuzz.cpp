// libFuzzer target: any bytes as the lines of a message that may carry uuencoded data. Reading the
// message, decoding its data lines and reducing the begin name must never fail, and the name that
// comes out is always a plain file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/decode/uue.h"
#include "kernel/decode/uue_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string subject = lines.empty() ? std::string() : lines.front();
  tv::kernel::UueMessagePart part;
  if (!tv::kernel::ReadUueMessage(subject, lines, &part)) return 0;
  std::string bytes;
  std::string_view left = part.data;
  while (!left.empty()) {  // only data lines are collected, each ending in LF
    size_t end = left.find('\n');
    if (end == std::string_view::npos) abort();
    if (!tv::kernel::DecodeUueLine(left.substr(0, end), &bytes)) abort();
    left.remove_prefix(end + 1);
  }
  std::string name = tv::kernel::PlainFileName(part.begin_name);
  if (name.size() > 255 || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos)
    abort();
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) abort();
  int n = 0, m = 0;
  std::string rest;
  if (tv::kernel::SubjectPartMarker(subject, &n, &m, &rest) &&
      (n < 1 || n > m || m > tv::kernel::kMaxParts))
    abort();
  return 0;
}
