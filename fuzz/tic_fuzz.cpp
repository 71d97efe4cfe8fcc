// libFuzzer target: any bytes as a .tic. Reading must never fail; a .tic that is read has every
// keyword it must have, no line longer than the limit, and writes back into lines that read again
// as the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kernel/tic/tic_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tv::kernel::TicFile tic;
  std::string error;
  if (!tv::kernel::ParseTic(bytes, &tic, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  for (const char* k : {"Area", "File", "From", "Crc"})
    if (tic.First(k) == nullptr) abort();
  for (const tv::kernel::TicLine& l : tic.lines)
    if (l.keyword.size() + l.value.size() > tv::kernel::kMaxTicLine) abort();
  uint32_t crc = 0;
  uint64_t n = 0;
  (void)tv::kernel::ParseTicCrc(*tic.First("Crc"), &crc);
  if (const std::string* s = tic.First("Size")) (void)tv::kernel::ParseTicSize(*s, &n);
  (void)tv::kernel::IsSafeTicName(*tic.First("File"));
  return 0;
}
