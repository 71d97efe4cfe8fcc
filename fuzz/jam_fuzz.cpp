// libFuzzer target: any bytes as the three files of a JAM base. The input is cut into .jhr, .jdx
// and .jdt by two length bytes at its start; every message number the index names is read. A read
// either succeeds or reports damage with a file; nothing else may happen.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/msgbase/message_base.h"

namespace {

std::string Dir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "tv-jam-fuzz-XXXXXX").string();
    return std::string(mkdtemp(t.data()));
  }();
  return dir;
}

void Put(const std::string& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The fixed header is given, so that the fuzzer spends its time on the messages.
  size_t jdx_len = data[0] * 8u, jdt_len = data[1] * 4u;
  data += 2;
  size -= 2;
  if (jdx_len > size) jdx_len = size;
  if (jdt_len > size - jdx_len) jdt_len = size - jdx_len;
  std::string base = Dir() + "/area";
  std::string jhr("JAM\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x01\0\0\0", 24);
  jhr.resize(1024, '\0');
  jhr.append(reinterpret_cast<const char*>(data + jdx_len + jdt_len), size - jdx_len - jdt_len);
  Put(base + ".jhr", reinterpret_cast<const uint8_t*>(jhr.data()), jhr.size());
  Put(base + ".jdx", data, jdx_len);
  Put(base + ".jdt", data + jdx_len, jdt_len);
  tv::kernel::BaseStatus status;
  auto jam = tv::kernel::OpenMessageBase(tv::kernel::BaseType::kJam, base, &status);
  if (jam == nullptr) return 0;
  for (uint32_t n : jam->NumbersAfter(0)) {
    tv::kernel::StoredMessage m;
    tv::kernel::BaseStatus s = jam->Read(n, &m);
    if (!s.ok && !s.missing && s.file.empty()) abort();
  }
  return 0;
}
