// The built-in services' hot paths: CRC-32 in memory and of a file (beside a plain read of the
// same file), and macro expansion of a full template line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/services/crc32.h"
#include "kernel/services/macro_set.h"
#include "tests/support/harness.h"

namespace {

using tv::kernel::Crc32OfFile;
using tv::kernel::Crc32Update;
using tv::kernel::Crc32UpdateTables;

void BM_Crc32Memory(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Memory)->Arg(64 << 10)->Arg(16 << 20);

void BM_Crc32MemoryTablesOnly(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32UpdateTables(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32MemoryTablesOnly)->Arg(16 << 20);

// One 100 MB file for the two file benchmarks; in the page cache after the first pass, so both
// measure the same (cached) reads.
const std::string& HundredMegabyteFile() {
  static tv::test::TempDir* dir = new tv::test::TempDir();
  static std::string path = [] {
    std::string p = (dir->path() / "100mb.bin").string();
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < 100; ++i) {
      if (::write(fd, block.data(), block.size()) < 0) break;
    }
    ::close(fd);
    return p;
  }();
  return path;
}

void BM_ReadFile100MB(benchmark::State& state) {
  const std::string& path = HundredMegabyteFile();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[128 << 10]);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n;
    int64_t total = 0;
    while ((n = ::read(fd, buffer.get(), 128 << 10)) > 0) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * (1 << 20));
}
BENCHMARK(BM_ReadFile100MB)->Unit(benchmark::kMillisecond);

void BM_Crc32File100MB(benchmark::State& state) {
  const std::string& path = HundredMegabyteFile();
  for (auto _ : state) {
    int error = 0;
    benchmark::DoNotOptimize(Crc32OfFile(path, &error));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * (1 << 20));
}
BENCHMARK(BM_Crc32File100MB)->Unit(benchmark::kMillisecond);

// A 255-byte template line holding 13 macros, against a set of the macros folian and hatcher
// define (names that share beginnings included).
void BM_MacroExpand255With13(benchmark::State& state) {
  tv::kernel::MacroSet set;
  const char* names[] = {"@filename", "@filenameslash", "@area",    "@8.3echo",      "@desc",
                         "@size",     "@crc",           "@date",    "@time",         "@from",
                         "@to",       "@subject",       "@inbound", "@inboundslash", "@origin"};
  for (const char* n : names) set.Add(n, "value-of-" + std::string(n + 1));
  std::string line =
      "File @FILENAME (@size bytes, crc @crc) from @from to @to in @area/@8.3echo on @date @time: "
      "@desc; subject @subject; inbound @inboundslash and @inbound.";
  while (line.size() < 255) line += ' ';
  line.resize(255);
  for (auto _ : state) benchmark::DoNotOptimize(set.Expand(line));
}
BENCHMARK(BM_MacroExpand255With13);

}  // namespace

BENCHMARK_MAIN();
