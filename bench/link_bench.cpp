// Reply links: the data maker of bench/link_bench.sh (`link_bench add-jam BASE FIRST COUNT`, or
// `add-squish`): COUNT echomail messages with the MSGIDs FIRST.. FIRST+COUNT-1 appended to a JAM
// (Squish) base through the kernel's own writer; two of three answer an earlier message (a recent
// one mostly, as threads go, sometimes one from far back), one in fifty a message not in the base.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/link/reply_index.h"
#include "kernel/msgbase/message_base.h"

namespace {

using tv::kernel::BaseStatus;
using tv::kernel::StoredMessage;

std::string MsgId(uint32_t i) {
  char serial[16];
  snprintf(serial, sizeof serial, "%08x", i);
  return "2:5020/" + std::to_string(i % 500 + 1) + " " + serial;
}

StoredMessage Echo(uint32_t i, uint64_t* rnd) {
  auto next = [rnd] {
    *rnd = *rnd * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(*rnd >> 33);
  };
  StoredMessage m;
  m.from_name = "Sender " + std::to_string(i % 97);
  m.to_name = "All";
  m.subject = "Re: thread " + std::to_string(i % 1000);
  m.date_text = "13 Dec 26  12:00:00";
  m.from = {2, 5020, static_cast<int32_t>(i % 500 + 1), 0};
  m.lines = {"\x01MSGID: " + MsgId(i)};
  uint32_t pick = next() % 150;
  if (i > 1 && pick < 100) {
    // Threads are mostly recent; one reply in ten answers a message from anywhere before.
    uint32_t back = pick < 90 ? 1 + next() % std::min<uint32_t>(i - 1, 200) : 1 + next() % (i - 1);
    m.lines.push_back("\x01REPLY: " + MsgId(i - back));
  } else if (pick < 103) {
    m.lines.push_back("\x01REPLY: 2:5020/1 ffff" + std::to_string(i % 10000));
  }
  m.lines.push_back("Text of message " + std::to_string(i) + ", a line or two as replies are.");
  m.lines.push_back(" * Origin: bench node (2:5020/" + std::to_string(i % 500 + 1) + ")");
  return m;
}

int AddMessages(tv::kernel::BaseType type, const char* path, uint32_t first, uint32_t count) {
  BaseStatus s;
  auto base = tv::kernel::OpenMessageBase(type, path, &s);
  if (base == nullptr) {
    fprintf(stderr, "%s: %s\n", s.file.c_str(), s.reason.c_str());
    return 1;
  }
  base->SetSyncWrites(false);
  base->SetGatherAppends(true);
  uint64_t rnd = first;
  for (uint32_t i = first; i < first + count; ++i) {
    uint32_t n = 0;
    s = base->Append(Echo(i, &rnd), &n);
    if (!s.ok) {
      fprintf(stderr, "%s: %s\n", s.file.c_str(), s.reason.c_str());
      return 1;
    }
  }
  s = base->Flush();
  return s.ok ? 0 : 1;
}

void BM_MsgIdHash(benchmark::State& state) {
  std::string id = MsgId(123456);
  for (auto _ : state) benchmark::DoNotOptimize(tv::kernel::ReplyIndex::Hash(id));
}
BENCHMARK(BM_MsgIdHash);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "add-jam" || std::string(argv[1]) == "add-squish"))
    return AddMessages(std::string(argv[1]) == "add-jam" ? tv::kernel::BaseType::kJam
                                                         : tv::kernel::BaseType::kSquish,
                       argv[2], static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                       static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
