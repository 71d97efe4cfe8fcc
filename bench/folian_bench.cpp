// Placing and hatching a 100 MB file without packing, side by side with `cp` of the same file.
//
//   build-x/bin/folian_bench --benchmark_min_time=1
//
// BM_Cp copies the file with cp(1). BM_Place runs `trelvane place FILE AREA` through the real
// kernel and folian: the kernel's temporary copy of FILE, the copy into the area folder (under a
// temporary name, renamed when complete), the FILES.BBS line and the list file line. BM_Hatch does
// the same for hatcher with a .tic carrying @crc and @size: one read of the file for the CRC, one
// for the copy into the inbound. Every run starts the kernel, loads the plug-in and the
// configuration, so the figures include that too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "tests/support/harness.h"

namespace {

using tv::test::fs::path;

constexpr size_t kFileSize = 100u << 20;

struct Node {
  tv::test::TempDir dir;
  path file;

  Node() {
    file = dir / "in/big.bin";
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 7);
    std::string data;
    data.reserve(kFileSize);
    while (data.size() < kFileSize) data += block;
    tv::test::WriteFile(file, data);
    std::string cfg = "Plugin FOLIAN\nPlugin HATCHER\n";
    cfg += "Folian.Repack.Directory " + (dir / "repack").string() + "\n";
    cfg += "Hatcher.Repack.Directory " + (dir / "hrepack").string() + "\n";
    cfg += "Area BIG\n  Folian.FileInfo.DirFilename " + (dir / "area").string() + "\n";
    cfg += "  Folian.FileInfo.Folian FILES.BBS\n  Folian.FileInfo.BBSLines \"@filename @size\"\n";
    cfg += "  Folian.FileInfo.List Yes\n  Folian.FileInfo.List.FileName " +
           (dir / "files.lst").string() + "\nEnd\n";
    cfg += "Block ECHO\n  Hatcher.Fileecho.Inbound " + (dir / "inb").string() + "\n";
    cfg += "  Hatcher.Fileecho.Tic.Dir " + (dir / "inb").string() + "\n";
    cfg += "  Hatcher.Fileecho.Tic.Name tv??????.tic\n";
    cfg += "  Hatcher.Fileecho.Tic.Lines \"File @filename\"\n";
    cfg += "  Hatcher.Fileecho.Tic.Lines \"Crc @crc\"\n";
    cfg += "  Hatcher.Fileecho.Tic.Lines \"Size @size\"\nEnd\n";
    tv::test::WriteConfig(dir.path(), cfg);
  }
};

Node& TheNode() {
  static Node node;
  return node;
}

void BM_Cp(benchmark::State& state) {
  Node& n = TheNode();
  std::string cmd = "cp '" + n.file.string() + "' '" + (n.dir / "cp.bin").string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    tv::test::fs::remove(n.dir / "cp.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Place(benchmark::State& state) {
  Node& n = TheNode();
  for (auto _ : state) {
    tv::test::RunResult r = tv::test::RunKernel(n.dir.path(), {"place", n.file.string(), "BIG"});
    if (r.exit_code != 0 || !r.Has("Folian.msm.file.saved")) state.SkipWithError("place failed");
    state.PauseTiming();
    tv::test::fs::remove_all(n.dir / "area");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Place)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Hatch(benchmark::State& state) {
  Node& n = TheNode();
  for (auto _ : state) {
    tv::test::RunResult r = tv::test::RunKernel(n.dir.path(), {"hatch", n.file.string(), "ECHO"});
    if (r.exit_code != 0 || !r.Has("hatcher.msm.saved")) state.SkipWithError("hatch failed");
    state.PauseTiming();
    tv::test::fs::remove_all(n.dir / "inb");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Hatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
