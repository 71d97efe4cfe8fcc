// postor: writing a message with a 10 MB body into a packet, beside one large write(2) of the
// same number of bytes into a file that is committed the same way (temporary name, fsync, rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "postor/packet_writer.h"
#include "postor/postor_host.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::postor;

constexpr size_t kBodyBytes = 10 * 1024 * 1024;

class BenchHost : public PostorHost {
 public:
  std::string VarGet(std::string_view) override { return {}; }
  bool VarGetBool(std::string_view) override { return false; }
  TvHandle VarGetPtr(std::string_view) override { return 0; }
  bool DirMake(const std::string&) override { return true; }
  std::unique_ptr<BodyLines> Body(TvHandle) override { return nullptr; }
  std::string UniqueName(const std::string& t) override { return t; }
  std::string NewMsgIdSerial() override { return "6a0f1c2d"; }
  void HandFlag(const std::string&) override {}
  std::string ProgramVersion() override { return "trelvane 0.14.2"; }
  PacketTime Now() override { return {2026, 11, 13, 19, 0, 0}; }
  bool PathExists(const std::string&) override { return false; }
  void Log(std::string_view, const std::vector<std::string>&) override {}
};

// 10 MB of typical text lines (about 70 bytes, CP866 letters, an occasional macro).
std::vector<std::string> MakeLines() {
  std::vector<std::string> lines;
  size_t total = 0;
  for (int i = 0; total < kBodyBytes; ++i) {
    std::string line = "Line " + std::to_string(i) +
                       " \x8F\xE0\xA8\xA2\xA5\xE2, All! The quick brown fox jumps over the dog.";
    if (i % 1000 == 0) line += " @originaddr";
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Built once, moved into place: the peak memory before the measurement is the body itself, so a
// copy of the body inside the writer would show in rss_growth_kb.
const VectorBody& Body() {
  static const VectorBody body(MakeLines());
  return body;
}

fs::path Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("postor-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_PacketWriter10MB(benchmark::State& state) {
  const BodyLines& body = Body();
  BenchHost host;
  PostingRequest r;
  r.kind = OutputKind::kPacket;
  r.area = AreaKind::kEchomail;
  r.area_tag = "FIDO.TEST";
  r.from_addr = {2, 5020, 9999, 0};
  r.to_addr = {2, 5020, 1, 0};
  r.from_name = "Sysop";
  r.to_name = "All";
  r.subject = "Big message";
  std::string path = (Folder() / "big.pkt").string();
  long rss_before = MaxRssKb();
  uint64_t bytes = 0;
  for (auto _ : state) {
    int error = 0, parts = 0;
    auto writer = PacketWriter::Create(path, &error);
    if (!writer || !writer->WritePosting(r, body, 32768, host, &parts, &error) ||
        !writer->Finish(&error)) {
      state.SkipWithError("packet write failed");
      break;
    }
    bytes = fs::file_size(path);
    fs::remove(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  state.counters["rss_growth_kb"] = static_cast<double>(MaxRssKb() - rss_before);
}

void BM_OneLargeWrite10MB(benchmark::State& state) {
  // The same number of bytes the packet holds, in one buffer, in one write.
  std::string bytes(kBodyBytes + 400 * 90, 'x');
  std::string path = (Folder() / "flat.bin").string();
  std::string temp = (Folder() / ".flat.bin.tmp").string();
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    fs::remove(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

BENCHMARK(BM_PacketWriter10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneLargeWrite10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Body();  // built before the measurements, outside the RSS figure
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
