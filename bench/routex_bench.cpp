// routex: collecting PATH chains, loading, saving and drawing a tree of a million systems.
//
//   build-x/bench/routex_bench   (or build-x/bin/routex_bench)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "routex/database.h"
#include "routex/path_collect.h"
#include "routex/path_tree.h"
#include "routex/tree_drawing.h"

namespace tv::routex {
namespace {

constexpr int kChains = 1000000;

// PATH texts of 8 systems as echomail brings them: one of 8 uplinks, one of 8 hubs behind each,
// and below them four choices at every level, so chains share their upper parts and the tree
// both finds and grows nodes (about 340,000 of them at the end).
std::vector<std::string> MakePathLines(int count) {
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (int c = 0; c < count; ++c) {
    int net[8], node[8];
    int key = static_cast<int>(rng() % 8);
    net[7] = 5000 + key;
    node[7] = 1;
    key = key * 8 + static_cast<int>(rng() % 8);
    net[6] = 5000 + key % 64;
    node[6] = 100 + key;
    for (int h = 5; h >= 0; --h) {
      key = key * 4 + static_cast<int>(rng() % 4);
      net[h] = 400 + key % 97;
      node[h] = key % 30011;
    }
    std::string line;
    int current = -1;
    for (int h = 0; h < 8; ++h) {
      if (!line.empty()) line += ' ';
      if (net[h] != current) line += std::to_string(net[h]) + '/';
      line += std::to_string(node[h]);
      current = net[h];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// A tree of 1,000,000 nodes: 100 under the root, 100 under each of those, 98.99 on average below.
void BuildMillion(PathTree* tree) {
  uint32_t when = 0x2665689Du;
  int made = 1;
  for (int a = 0; a < 100; ++a) {
    NodeId na = tree->AppendChild(kRoot, 5000 + a, 1);
    ++made;
    for (int b = 0; b < 100; ++b) {
      NodeId nb = tree->AppendChild(na, 400 + b, b + 1);
      ++made;
      for (int c = 0; c < 99 && made < 1000000; ++c, ++made) {
        NodeId nc = tree->AppendChild(nb, 4000 + c, c + 1);
        tree->at(nc).seen = c;
        tree->at(nc).lastSeen = when;
      }
    }
  }
}

double MaxRssMb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

std::string TempName(const char* what) {
  return "/tmp/routex_bench_" + std::to_string(getpid()) + "_" + what;
}

// CPU time of this thread: the machine the figures come from is shared, so wall time says more
// about the neighbours than about the code.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void BM_CollectMillionChains(benchmark::State& state) {
  std::vector<std::string> lines = MakePathLines(kChains);
  std::vector<PathHop> chain;
  for (auto _ : state) {
    PathTree tree(5020, 9999);
    int32_t net = 0;
    double start = ThreadSeconds();
    for (const std::string& line : lines) {
      chain.clear();
      ParsePathWords(line, &net, &chain);
      WalkChain(tree, chain, 0x2665689Du);
    }
    state.counters["cpu_us_per_chain"] = (ThreadSeconds() - start) * 1e6 / kChains;
    state.counters["nodes"] = static_cast<double>(tree.size());
    state.counters["tree_MB"] = tree.MemoryBytes() / 1048576.0;
    benchmark::DoNotOptimize(tree.size());
  }
}
BENCHMARK(BM_CollectMillionChains)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveMillionNodes(benchmark::State& state) {
  PathTree tree(5020, 9999);
  BuildMillion(&tree);
  std::string path = TempName("save.db");
  for (auto _ : state) {
    SaveResult r = SaveDatabase(path, tree, false);
    if (!r.ok) state.SkipWithError("save failed");
  }
  state.counters["nodes"] = static_cast<double>(tree.size());
  state.counters["tree_MB"] = tree.MemoryBytes() / 1048576.0;
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveMillionNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadMillionNodes(benchmark::State& state) {
  std::string path = TempName("load.db");
  {
    PathTree tree(5020, 9999);
    BuildMillion(&tree);
    SaveDatabase(path, tree, false);
  }
  for (auto _ : state) {
    PathTree tree(1, 1);
    LoadResult r = LoadDatabase(path, &tree);
    if (r.outcome != LoadResult::kLoaded) state.SkipWithError("load failed");
    state.counters["nodes"] = static_cast<double>(tree.size());
    state.counters["tree_MB"] = tree.MemoryBytes() / 1048576.0;
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadMillionNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DrawMillionNodes(benchmark::State& state) {
  PathTree tree(5020, 9999);
  BuildMillion(&tree);
  std::string path = TempName("tree.txt");
  for (auto _ : state) {
    if (WriteDrawing(path, tree) != 0) state.SkipWithError("draw failed");
  }
  state.counters["nodes"] = static_cast<double>(tree.size());
  state.counters["max_rss_MB"] = MaxRssMb();
  std::remove(path.c_str());
}
BENCHMARK(BM_DrawMillionNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tv::routex

BENCHMARK_MAIN();
