// libFuzzer target: any bytes as the two files of a Squish base. The first byte gives the number
// of index records that follow it; the rest is the .sqd, whose header keeps its length fields
// right so that the fuzzer spends its time on counters, chains and frames. Every message the index
// names is read, then one is appended and one deleted: each either succeeds or reports a reason
// with a file; nothing else may happen (no crash, no hang, no huge allocation).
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
    std::string t = (std::filesystem::temp_directory_path() / "tv-squish-fuzz-XXXXXX").string();
    return std::string(mkdtemp(t.data()));
  }();
  return dir;
}

void Put(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void Check(const tv::kernel::BaseStatus& s) {
  if (!s.ok && !s.missing && s.file.empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t idx_len = data[0] * 12u;
  data += 1;
  size -= 1;
  if (idx_len > size) idx_len = size;
  std::string sqi(reinterpret_cast<const char*>(data), idx_len);
  std::string sqd(reinterpret_cast<const char*>(data + idx_len), size - idx_len);
  if (sqd.size() < 256) sqd.resize(256, '\0');
  sqd[0] = 0x00;
  sqd[1] = 0x01;  // len 256
  sqd[130] = 28;
  sqd[131] = 0;  // sz_sqhdr
  std::string base = Dir() + "/area";
  Put(base + ".sqd", sqd);
  Put(base + ".sqi", sqi);
  tv::kernel::BaseStatus status;
  auto sq = tv::kernel::OpenMessageBase(tv::kernel::BaseType::kSquish, base, &status);
  if (sq == nullptr) return 0;
  sq->SetSyncWrites(false);
  std::vector<uint32_t> numbers = sq->NumbersAfter(0);
  for (uint32_t n : numbers) {
    tv::kernel::StoredMessage m;
    Check(sq->Read(n, &m));
  }
  tv::kernel::StoredMessage m;
  m.from_name = "Fuzz";
  m.to_name = "All";
  m.subject = "appended";
  m.date_text = "14 Dec 26  03:00:00";
  m.lines = {"\x01MSGID: 2:5020/1 1", "text"};
  uint32_t n = 0;
  Check(sq->Append(m, &n));
  if (!numbers.empty()) Check(sq->Delete(numbers.front()));
  return 0;
}
