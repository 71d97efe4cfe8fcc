// Message bases: reading and converting JAM messages, and (`scan_bench make-jam BASE COUNT BYTES
// [TEXT]`, `make-squish` the same) the data maker of bench/scan_bench.sh and bench/upkeep_bench.sh:
// COUNT echomail messages of about BYTES bytes each, written through the kernel's own JAM (Squish)
// writer; their lines come from the file TEXT in turn (text that compresses like mail), else a
// numbered line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/msgbase/fts_jam_text.h"
#include "kernel/msgbase/message_base.h"

namespace {

using tv::kernel::BaseStatus;
using tv::kernel::StoredMessage;

// Lines of the TEXT file, handed out in turn from message to message.
struct TextSource {
  std::vector<std::string> lines;
  // Grows without bound and is taken modulo the line count when used, so each message continues
  // where the previous one stopped: with 3 lines and next at 5, the line taken is lines[2].
  size_t next = 0;
};

// Every tenth message is addressed to Sysop, and i % 100 picks the subject, so message 100 gets
// "Make money fast 100" and 150 gets "Read this!!! 150"; the body is followed by a tearline, an
// origin, two SEEN-BY lines and a PATH line.
StoredMessage Echo(uint32_t i, size_t bytes, TextSource* text = nullptr) {
  StoredMessage m;
  m.from_name = "Sender " + std::to_string(i % 97);
  m.to_name = i % 10 == 0 ? "Sysop" : "All";
  m.subject = i % 100 == 0    ? "Make money fast " + std::to_string(i)
              : i % 100 == 50 ? "Read this!!! " + std::to_string(i)
                              : "Discussion " + std::to_string(i);
  m.date_text = "13 Dec 26  12:00:00";
  m.from = {2, 5020, static_cast<int32_t>(i % 500 + 1), 0};
  char serial[16];
  snprintf(serial, sizeof serial, "%08x", i);
  m.lines = {"\x01MSGID: 2:5020/" + std::to_string(i % 500 + 1) + " " + serial,
             "\x01PID: bench 1.0", "\x01TZUTC: 0300",
             "\x01"
             "CHRS: CP866 2"};
  size_t used = 0;
  // Each line counts its length plus one for the line end, and lines are added until the total
  // reaches bytes, so the body can exceed bytes by up to one line; bytes of 0 gives no body lines.
  for (int k = 0; used < bytes; ++k) {
    std::string line =
        text != nullptr && !text->lines.empty()
            ? text->lines[text->next++ % text->lines.size()]
            : "Line " + std::to_string(k) +
                  " of a message written for the scan benchmark, about seventy bytes.";
    used += line.size() + 1;
    m.lines.push_back(std::move(line));
  }
  m.lines.push_back("--- bench");
  m.lines.push_back(" * Origin: bench node (2:5020/" + std::to_string(i % 500 + 1) + ")");
  m.lines.push_back("SEEN-BY: 460/58 467/888 4500/1 5005/49 5015/255 5019/42 5020/113 715 848");
  m.lines.push_back("SEEN-BY: 5020/1042 4441 12000 5030/1081 5055/182 5083/444");
  m.lines.push_back("\x01PATH: " + std::to_string(5000 + i % 50) + "/" + std::to_string(i % 7 + 1) +
                    " 5020/1042 4441 4500/1");
  return m;
}

int MakeBase(tv::kernel::BaseType type, const char* path, uint32_t count, size_t bytes,
             const char* text_file) {
  TextSource text;
  // Lines that are empty or 200 bytes and longer are dropped; a file that cannot be opened leaves
  // the list empty, and Echo then falls back to numbered lines.
  if (text_file != nullptr) {
    std::ifstream in(text_file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.size() < 200) text.lines.push_back(line);
  }
  BaseStatus s;
  auto base = tv::kernel::OpenMessageBase(type, path, &s);
  if (base == nullptr) {
    fprintf(stderr, "%s: %s\n", s.file.c_str(), s.reason.c_str());
    return 1;
  }
  base->SetSyncWrites(false);
  // Squish frames gathered into large writes; JAM written as the scan bench always made it.
  if (type == tv::kernel::BaseType::kSquish) base->SetGatherAppends(true);
  // Messages are numbered from 1, and Echo derives the MSGID and subject from that number; a count
  // of 0 appends nothing but still flushes.
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t n = 0;
    s = base->Append(Echo(i, bytes, &text), &n);
    if (!s.ok) {
      fprintf(stderr, "%s: %s\n", s.file.c_str(), s.reason.c_str());
      return 1;
    }
  }
  s = base->Flush();
  if (!s.ok) fprintf(stderr, "%s: %s\n", s.file.c_str(), s.reason.c_str());
  return s.ok ? 0 : 1;
}

int MakeJam(const char* path, uint32_t count, size_t bytes, const char* text_file = nullptr) {
  return MakeBase(tv::kernel::BaseType::kJam, path, count, bytes, text_file);
}

class JamFixture {
 public:
  // mkdtemp fills in the XXXXXX of t's buffer and creates the folder; the base "area" inside it
  // gets count messages of about 2048 bytes with numbered lines, as no TEXT file is given.
  explicit JamFixture(uint32_t count) {
    std::string t = (std::filesystem::temp_directory_path() / "tv-scan-bench-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    MakeJam((dir_ + "/area").c_str(), count, 2048);
  }
  ~JamFixture() { std::filesystem::remove_all(dir_); }
  std::string base() const { return dir_ + "/area"; }

 private:
  std::string dir_;
};

void BM_JamReadEveryMessage(benchmark::State& state) {
  // The base is built once outside the timing loop; each iteration reopens it and reads every
  // message numbered after 0.
  JamFixture data(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    BaseStatus s;
    auto base = tv::kernel::OpenMessageBase(tv::kernel::BaseType::kJam, data.base(), &s);
    StoredMessage m;
    for (uint32_t n : base->NumbersAfter(0)) benchmark::DoNotOptimize(base->Read(n, &m));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JamReadEveryMessage)->Arg(2000);

void BM_StoredToJam(benchmark::State& state) {
  // The message is built once, so only the conversion is timed.
  StoredMessage m = Echo(7, 2048);
  for (auto _ : state) benchmark::DoNotOptimize(tv::kernel::StoredToJam(m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoredToJam);

}  // namespace

int main(int argc, char** argv) {
  // Five or six arguments starting with make-jam or make-squish run the data maker, argv[5] being
  // the optional TEXT file; any other command line runs the benchmarks. strtoul gives 0 for a
  // non-numeric count or size.
  if ((argc == 5 || argc == 6) &&
      (std::string(argv[1]) == "make-jam" || std::string(argv[1]) == "make-squish"))
    return MakeBase(std::string(argv[1]) == "make-jam" ? tv::kernel::BaseType::kJam
                                                       : tv::kernel::BaseType::kSquish,
                    argv[2], static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                    strtoul(argv[4], nullptr, 10), argc == 6 ? argv[5] : nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
