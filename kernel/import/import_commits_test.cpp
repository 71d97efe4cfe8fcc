// The commit rounds of an import and the helper thread that runs them.
#include "kernel/import/import_commits.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/worker_thread.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/tv-commits-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

TEST(WorkerThreadTest, RunsJobsInOrderOnOneThreadAndFinishesThemAtTheEnd) {
  std::vector<int> order;
  std::set<pid_t> threads;
  std::vector<std::future<int>> results;
  {
    WorkerThread worker(2);
    for (int i = 0; i < 20; ++i)
      results.push_back(worker.Post([&order, &threads, i] {
        // Slow enough that the queue fills and Post waits for room.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        order.push_back(i);
        threads.insert(gettid());
        return i * 2;
      }));
  }  // the last jobs are still queued here: the destructor runs them
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), gettid());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[static_cast<size_t>(i)].get(), i * 2);
}

TEST(WorkerThreadTest, AJobThatThrowsReachesItsFutureAndTheNextStillRuns) {
  WorkerThread worker;
  std::future<int> bad = worker.Post([]() -> int { throw std::runtime_error("no"); });
  std::future<int> good = worker.Post([] { return 7; });
  EXPECT_THROW(bad.get(), std::runtime_error);
  EXPECT_EQ(good.get(), 7);
}

// Every round of an import syncs on the same helper thread, however many rounds there are, and
// the packets are finished in the order they came, each once.
TEST(ImportCommitsTest, RoundsRunOnOneLongLivedThread) {
  TempDir dir;
  DupeStore dupes(dir.path + "/dupes.dat");
  std::mutex mutex;
  std::set<pid_t> sync_threads;
  std::vector<std::string> finished;
  std::atomic<int> syncs{0};
  {
    ImportCommits commits(
        &dupes, [&](const TossedPacket& p, bool keep, const std::set<std::string>& failed) {
          EXPECT_FALSE(keep) << p.path;
          EXPECT_TRUE(failed.empty()) << p.path;
          finished.push_back(p.path);
        });
    for (int i = 0; i < 12; ++i) {
      TossedPacket p;
      p.path = "p" + std::to_string(i);
      p.totals.tossed = 5000;  // a round of its own
      p.hashes.emplace_back("base", static_cast<uint64_t>(1000 + i));
      p.syncs["base"] = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        sync_threads.insert(gettid());
        ++syncs;
        return BaseStatus::Ok();
      };
      commits.Add(std::move(p));
    }
    commits.Drain();
    EXPECT_FALSE(commits.outgoing_failed());
  }
  EXPECT_GE(syncs.load(), 2);  // more than one round
  EXPECT_EQ(sync_threads.size(), 1u);
  EXPECT_EQ(sync_threads.count(gettid()), 0u);
  ASSERT_EQ(finished.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(finished[static_cast<size_t>(i)], "p" + std::to_string(i));
  EXPECT_EQ(fs::file_size(dir.path + "/dupes.dat") % sizeof(uint64_t), 0u);
}

}  // namespace
}  // namespace tv::kernel
