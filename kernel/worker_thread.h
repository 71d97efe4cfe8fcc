// One long-lived helper thread that runs jobs in the order they were posted. A run that commits
// its work in rounds hands each round to the same thread, in place of starting a thread a round.
// The queue is bounded: Post waits while it is full, so a caller that gets ahead waits for the
// helper instead of piling up work in memory.
#ifndef TRELVANE_KERNEL_WORKER_THREAD_H_
#define TRELVANE_KERNEL_WORKER_THREAD_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tv::kernel {

class WorkerThread {
 public:
  // The thread starts with the first job; at most `max_queued` jobs wait behind the one running.
  explicit WorkerThread(size_t max_queued = 1) : max_queued_(max_queued == 0 ? 1 : max_queued) {}
  // Runs every job posted so far, then ends the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Queues `job`; its result (or the exception it threw) comes through the future.
  template <typename Job>
  auto Post(Job job) -> std::future<decltype(job())> {
    using Result = decltype(job());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    Enqueue([task] { (*task)(); });
    return result;
  }

 private:
  void Enqueue(std::function<void()> job);
  void Loop();

  const size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_WORKER_THREAD_H_
