// AreaFix on a large hub: a request with 1,000 `+AREA` lines on a node with 10,000 areas, through
// the real program (`trelvane import`: the request packet tossed, the robot's work, the link state
// written, the reply posted through postor). The goal is an answer in under a second; the whole
// import run is measured, so the figure is an upper bound for the robot itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/ftn_packet_writer.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::test;

constexpr int kAreas = 10000;
constexpr int kLines = 1000;

std::string Tag(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "HUB.AREA.%05d", i);
  return buf;
}

void BM_AreafixThousandLinesTenThousandAreas(benchmark::State& state) {
  TempDir dir;
  std::string cfg =
      "LocalInbound local\nLink 2:5020/2\n  Areafix.Password Secret\nEnd\n"
      "Area NETMAIL\n  Type Msg\n  Path netmail\n  Netmail Yes\nEnd\n";
  for (int i = 0; i < kAreas; ++i)
    cfg += "Area " + Tag(i) + "\n  Type Jam\n  Path jam/" + Tag(i) + "\n  Links 2:5020/1\nEnd\n";
  WriteConfig(dir.path(), cfg);
  OutMessage m;
  m.from_node = 2;
  m.subject = "secret";
  m.lines = {"\x01INTL 2:5020/9999 2:5020/2"};
  for (int i = 0; i < kLines; ++i) m.lines.push_back("+" + Tag(i * (kAreas / kLines)));
  int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    for (const char* sub : {"netmail", "local", "state"}) fs::remove_all(dir / sub, ec);
    std::vector<std::string> lines = m.lines;
    lines.insert(lines.begin() + 1, "\x01MSGID: 2:5020/2 " + std::to_string(10000000 + ++serial));
    OutMessage request = m;
    request.lines = lines;
    WriteFile(dir / "inbound" / "request.pkt", MakePacket(2, {request}));
    state.ResumeTiming();
    RunResult r = RunProgram(dir.path(), {"-q", "-c", (dir / "trelvane.cfg").string(), "import"});
    state.PauseTiming();
    if (r.exit_code != 0 || !r.Has("areafix.request") || FilesIn(dir / "local").empty())
      state.SkipWithError("the request was not answered");
    state.ResumeTiming();
  }
  state.counters["areas"] = kAreas;
  state.counters["lines"] = kLines;
}
BENCHMARK(BM_AreafixThousandLinesTenThousandAreas)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
