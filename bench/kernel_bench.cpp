// The kernel's hot operations: wildcard matching, list access, variables, configuration loading.
#include <benchmark/benchmark.h>

#include <string>

#include "kernel/config.h"
#include "tests/support/harness.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace {

using tv::ShortString;

// Each iteration matches the one text against all four patterns, which is why the items processed
// count as iterations times 4.
void BM_StrMatchTypical(benchmark::State& state) {
  ShortString text("FIDO.DEVELOPMENT.RUSSIAN");
  ShortString patterns[] = {ShortString("FIDO.*"), ShortString("*.RUS*"), ShortString("SU.?ENERAL"),
                            ShortString("*MAKE MONEY*")};
  for (auto _ : state)
    for (const ShortString& p : patterns) benchmark::DoNotOptimize(strMatch(text.pas(), p.pas()));
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_StrMatchTypical);

// A 255-byte text against a five-star pattern that almost matches everywhere.
void BM_StrMatch255FiveStars(benchmark::State& state) {
  // 254 'a' bytes and a final 'c' make 255; the text holds no 'b', so the pattern's last character
  // can never match and every call must return a miss, while the stars can be placed in many ways
  // over the run of 'a's.
  std::string bytes(254, 'a');
  bytes += 'c';
  ShortString text;
  text.Assign(bytes);
  ShortString pattern("*a*a*a*a*ab");
  for (auto _ : state) benchmark::DoNotOptimize(strMatch(text.pas(), pattern.pas()));
}
BENCHMARK(BM_StrMatch255FiveStars);

void BM_ListAdd(benchmark::State& state) {
  ShortString item("SEEN-BY: 5020/1 2 3 4 5 6 7 8 9 10");
  TvHandle list = listCreate();
  int n = 0;
  for (auto _ : state) {
    // Every add makes a new string with strNew; after 100,000 adds the list is freed and recreated
    // with the timer paused, so the list stays bounded and the rebuild is not measured.
    listAdd(list, strNew(item.pas()));
    if (++n == 100000) {
      state.PauseTiming();
      listFree(list);
      list = listCreate();
      n = 0;
      state.ResumeTiming();
    }
  }
  listFree(list);
}
BENCHMARK(BM_ListAdd);

void BM_ListAt(benchmark::State& state) {
  TvHandle list = listCreate();
  for (int i = 0; i < 1000; ++i) listAdd(list, strNew(ShortString("line").pas()));
  int32_t i = 0;
  for (auto _ : state) {
    // i % 1000 runs 0..999, so the index runs 1..1000 over the 1000 items added above: i = 999
    // asks for item 1000, and i = 1000 wraps back to item 1.
    benchmark::DoNotOptimize(listAt(list, 1 + (i++ % 1000)));
  }
  listFree(list);
}
BENCHMARK(BM_ListAt);

void BM_VarGet(benchmark::State& state) {
  // 200 variables are set first, so Key123 is looked up among many names; they stay set after the
  // benchmark ends.
  for (int i = 0; i < 200; ++i)
    varSet(ShortString("Folian.FileInfo.Key" + std::to_string(i)).pas(), ShortString("v").pas());
  ShortString name("Folian.FileInfo.Key123");
  uint8_t out[256];
  for (auto _ : state) {
    varGet(name.pas(), out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_VarGet);

void BM_VarSet(benchmark::State& state) {
  ShortString name("post.Msg.Subj");
  ShortString value("Weekly statistics of the node");
  // The same name every time, so after the first iteration this measures replacing an existing
  // value.
  for (auto _ : state) varSet(name.pas(), value.pas());
}
BENCHMARK(BM_VarSet);

void BM_ConfigLoad10000Areas(benchmark::State& state) {
  tv::test::TempDir dir;
  std::string text = "Address 2:5020/9999\nroutex.Groups FIDO.*\n";
  for (int i = 0; i < 10000; ++i) {
    std::string n = std::to_string(i);
    text += "Area FIDO.AREA" + n + "\n  Type Jam\n  Path /var/fido/jam/area" + n +
            "\n  Vivu.Extended SPAM\n  Description \"Area number " + n + "\"\nEnd\n";
  }
  tv::test::WriteFile(dir / "big.cfg", text);
  std::string path = (dir / "big.cfg").string();
  for (auto _ : state) {
    std::string error;
    // The same file is loaded again on each iteration in one process, with ConfigReset run once
    // after the loop; a failed load passes its error text to SkipWithError.
    if (!tv::kernel::ConfigLoad(path, &error)) state.SkipWithError(error.c_str());
  }
  tv::kernel::ConfigReset();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ConfigLoad10000Areas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
