// The console service writing log lines into a file (standard output redirected), against stdio
// writing the same bytes. A log line reaches the console as two requests: the text, then the line
// end.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "launcher/console.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace {

constexpr int kLines = 100000;
const char kLine[] =
    "13 Dec 26  19:00:00 + vivu.do.kill Killed message 1234 in area RU.TEST from Sysop";

std::string BenchFile(const char* name) {
  return std::string("/tmp/trelvane_console_bench_") + name;
}

void BM_PrintfLines(benchmark::State& state) {
  std::string path = BenchFile("printf");
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "w");
    for (int i = 0; i < kLines; ++i) fprintf(f, "%s\n", kLine);
    fclose(f);
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PrintfLines)->Unit(benchmark::kMillisecond);

// flush_delay_ms 50: the console as the program runs it; 0: one write(2) per request.
void BM_ConsoleLines(benchmark::State& state) {
  std::string path = BenchFile("console");
  tv::ShortString line(kLine);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    {
      tv::launcher::ConsoleSetup setup;
      setup.in_fd = fd;
      setup.out_fd = fd;
      setup.flush_delay_ms = static_cast<int>(state.range(0));
      tv::launcher::Console console(setup);
      for (int i = 0; i < kLines; ++i) {
        console.Service(kConsoleWrite, 0, line.pas());
        console.Service(kConsoleNewLine, 0, nullptr);
      }
    }
    close(fd);
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ConsoleLines)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
