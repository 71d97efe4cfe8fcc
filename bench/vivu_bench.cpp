// vivu: filtering scanned messages through the real plug-in (vivu.so, loaded with dlopen) on the
// real kernel library in this process, with a realistic rule set.
//
//   build-x/bin/vivu_bench
//
// The rule set: 20 echo areas; 50 rule blocks with patterns on subjects, names, addresses and
// body text (Contains); every area lists the blocks of the series (50 by default). About 5% of
// the messages match a block (those blocks DISPLAY or KILL: actions that leave the message as it
// was, so every iteration filters the same message). A message is a typical echomail message:
// kludges, about 3 KB of text, tear line, origin, SEEN-BY and PATH.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/records.h"
#include "tests/support/harness.h"
#include "tests/vivu_support.h"
#include "trelvane/kernel.h"
#include "trelvane/short_string.h"

namespace {

constexpr int kAreas = 20;
constexpr int kBlocks = 50;

using ServiceEntry = int32_t (*)(uint32_t, uintptr_t);

// Block i: a few criteria of one kind, chosen so that the messages below rarely match.
std::string BlockConfig(int i) {
  std::string b = "Block RULE" + std::to_string(i) + "\n";
  switch (i % 5) {
    case 0:
      b += "  Subjects *make money " + std::to_string(i) + "*\n  Subjects *viagra*\n";
      b += "  Subjects.Remain *re: *\n";
      break;
    case 1:
      b += "  FromName Spammer " + std::to_string(i) + "\n  FromName *robot*\n";
      break;
    case 2:
      b += "  FromAddress 2:" + std::to_string(5000 + i) + "/*\n  ToName All\n";
      break;
    case 3:
      b += "  Contains *unsubscribe " + std::to_string(i) + "*\n  Contains *casino bonus*\n";
      b += "  Contains.Remain *quoted*\n";
      break;
    case 4:
      b += "  ToAddress 2:5020/" + std::to_string(900 + i) + ".*\n  Subjects *test " +
           std::to_string(i) + "*\n";
      break;
  }
  b += (i % 2 == 0) ? "  Actions \"DISPLAY rule " + std::to_string(i) + "\"\n" : "  Actions KILL\n";
  return b + "End\n";
}

std::string NodeConfig(const tv::test::fs::path& dir, int blocks_per_area) {
  std::string cfg = "Vivu.Enabled Yes\n";
  for (int i = 0; i < kBlocks; ++i) cfg += BlockConfig(i);
  for (int a = 0; a < kAreas; ++a) {
    cfg += "Area FIDO.AREA" + std::to_string(a) + "\n  Type Msg\n  Path " +
           (dir / ("area" + std::to_string(a))).string() + "\n";
    for (int b = 0; b < blocks_per_area; ++b)
      cfg += "  Vivu.Extended RULE" + std::to_string(b % kBlocks) + "\n";
    cfg += "End\n";
  }
  return cfg;
}

// A message of about `body_bytes` of text; `spam` makes one subject criterion hold.
void FillMessage(MessageRecord* r, int area, size_t body_bytes, bool spam, std::mt19937* rng) {
  auto set = [](uint8_t* field, const std::string& s) { tv::ToPas(s, field); };
  set(r->fromName, "Vasily Pupkin");
  set(r->toName, "All");
  set(r->subject, spam ? "Make money 0 today" : "Re: how to configure a point");
  set(r->dateTime, "05 Feb 01  13:04:59");
  std::string tag = "FIDO.AREA" + std::to_string(area);
  set(r->areaTag, tag);
  int32_t from[4] = {2, 5020, static_cast<int32_t>(100 + (*rng)() % 500), 0};
  int32_t to[4] = {2, 5020, 200, 0};
  for (int i = 0; i < 4; ++i) {
    r->fromAddr[i] = from[i];
    r->toAddr[i] = to[i];
  }
  r->areaBlock = tv::k::CfgFindArea(tag);
  TvHandle text = r->text;
  tv::k::ListAddText(text, "\x01MSGID: 2:5020/100 6a1f2c3d");
  tv::k::ListAddText(text, "\x01REPLY: 2:5020/200 1a2b3c4d");
  tv::k::ListAddText(text, "\x01PID: GoldED+/LNX 1.1.5");
  tv::k::ListAddText(text,
                     "\x01"
                     "CHRS: CP866 2");
  const char* words[] = {"the",     "point", "node", "config", "echo",   "mail",   "tosser", "fido",
                         "message", "area",  "link", "route",  "packet", "bundle", "archive"};
  size_t written = 0;
  while (written < body_bytes) {
    std::string line;
    while (line.size() < 60) {
      if (!line.empty()) line += ' ';
      line += words[(*rng)() % (sizeof words / sizeof *words)];
    }
    written += line.size() + 1;
    tv::k::ListAddText(text, line);
  }
  tv::k::ListAddText(text, "--- GoldED+/LNX 1.1.5");
  tv::k::ListAddText(text, " * Origin: A point of view (2:5020/100)");
  tv::k::ListAddText(text, "SEEN-BY: 5020/100 200 300 400 500 600 700 800 900 1000 1100 1200");
  tv::k::ListAddText(text, "\x01PATH: 5020/100 200");
}

// The kernel with a configuration and the plug-in started; stopped when it goes.
class Host {
 public:
  explicit Host(int blocks_per_area) {
    std::string error;
    tv::test::WriteFile(dir_ / "trelvane.cfg", NodeConfig(dir_.path(), blocks_per_area));
    if (!tv::kernel::ConfigLoad((dir_ / "trelvane.cfg").string(), &error)) {
      std::fprintf(stderr, "configuration: %s\n", error.c_str());
      std::abort();
    }
    lib_ = dlopen(TV_PLUGIN_DIR "/vivu.so", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::abort();
    }
    service_ = reinterpret_cast<ServiceEntry>(dlsym(lib_, "SERVICE"));
    service_(kSvcInit, 0);
  }
  ~Host() {
    service_(kSvcDone, 0);
    dlclose(lib_);
    tv::kernel::ConfigReset();
  }
  int32_t Filter(MessageRecord* r) {
    return service_(kSvcScannedMessage, reinterpret_cast<uintptr_t>(r));
  }

 private:
  tv::test::TempDir dir_;
  void* lib_ = nullptr;
  ServiceEntry service_ = nullptr;
};

// One run over 100 messages spread over the 20 areas, 5 of them spam.
void FilterMessages(benchmark::State& state, int blocks_per_area, size_t body_bytes) {
  Host host(blocks_per_area);
  std::mt19937 rng(11);
  std::vector<MessageRecord*> messages;
  for (int i = 0; i < 100; ++i) {
    MessageRecord* r = tv::kernel::RecordNew();
    FillMessage(r, i % kAreas, body_bytes, i % 20 == 7, &rng);
    messages.push_back(r);
  }
  for (MessageRecord* r : messages) host.Filter(r);  // loads the rules of every area
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Filter(messages[i]));
    if (++i == messages.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  for (MessageRecord* r : messages) tv::kernel::RecordFree(r);
}

// The target case: 50 blocks per area, 3 KB messages.
void BM_FilterTypical(benchmark::State& state) {
  FilterMessages(state, kBlocks, 3000);
}
BENCHMARK(BM_FilterTypical)->Unit(benchmark::kMicrosecond);

// Series over the number of rule blocks an area lists (3 KB messages).
void BM_FilterByBlocks(benchmark::State& state) {
  FilterMessages(state, static_cast<int>(state.range(0)), 3000);
}
BENCHMARK(BM_FilterByBlocks)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond);

// Series over the message length (50 blocks).
void BM_FilterByLength(benchmark::State& state) {
  FilterMessages(state, kBlocks, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_FilterByLength)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// One whole `trelvane filter` run (the real program's kernel in a child process) on a message of
// 50,000 lines with line, file and address actions: the cost of a huge message end to end.
void BM_FilterFiftyThousandLines(benchmark::State& state) {
  using namespace tv::test;
  VivuNode node(AreaConfig("FIDO.TEST", {"A", "B"}) +
                "Block A\n  Contains *needle*\n  Continue.Loop Yes\n"
                "  Actions \"KILLSTRING *7\"\n  Actions INVALIDATEWITHKLUDGES\n"
                "  Actions \"SAVE big.txt\"\n  Actions \"ADDFOOTER foot.txt\"\n"
                "  Actions \"SETFROMADDR 2:5020/1.1\"\n  Actions MAKEECHOMAIL\nEnd\n"
                "Block B\n  Contains *line 49999*\n  Actions \"DISPLAY seen\"\nEnd\n");
  WriteFile(node / "foot.txt", "footer\r\n");
  TestMessage m;
  for (int i = 0; i < 50000; ++i) m.body.push_back("line " + std::to_string(i));
  m.body[25000] = "the needle";
  for (auto _ : state) {
    FilterResult r = node.Filter("FIDO.TEST", m);
    if (!r.parsed) state.SkipWithError("filter run failed");
  }
}
BENCHMARK(BM_FilterFiftyThousandLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
