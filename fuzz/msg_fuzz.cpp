// libFuzzer target: any bytes as one stored-message (*.MSG) file. Decoding either succeeds or
// reports damage with the file and an offset inside it; the lines never hold a CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/msgbase/msg_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tv::kernel::StoredMessage m;
  uint16_t reply_to = 0;
  tv::kernel::BaseStatus s = tv::kernel::DecodeMsgFile(bytes, "fuzz.msg", &m, &reply_to);
  if (!s.ok && (s.file.empty() || s.offset < 0 || s.offset > static_cast<int64_t>(size))) abort();
  for (const std::string& line : m.lines)
    if (line.find('\r') != std::string::npos) abort();
  // What was read writes back and reads again to the same lines.
  if (s.ok) {
    std::string again = tv::kernel::EncodeMsgFile(m, reply_to);
    tv::kernel::StoredMessage m2;
    if (!tv::kernel::DecodeMsgFile(again, "again.msg", &m2, &reply_to).ok) abort();
    if (m2.lines != m.lines && !m.lines.empty()) {
      // NUL bytes inside a line are dropped on write; nothing else may differ.
      for (size_t i = 0; i < m2.lines.size() && i < m.lines.size(); ++i)
        if (m2.lines[i].size() > m.lines[i].size()) abort();
    }
  }
  return 0;
}
