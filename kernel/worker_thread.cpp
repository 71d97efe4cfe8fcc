/*
 * Runs queued jobs in order on one thread that starts with the first Enqueue; Enqueue waits while
 * max_queued_ jobs are pending, and the destructor lets every queued job finish before joining.
 */
#include "kernel/worker_thread.h"

namespace tv::kernel {

WorkerThread::~WorkerThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WorkerThread::Enqueue(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Blocks the caller until there is room; Loop notifies after each pop.
  changed_.wait(lock, [this] { return jobs_.size() < max_queued_; });
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread(&WorkerThread::Loop, this);
  lock.unlock();
  changed_.notify_all();
}

void WorkerThread::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Reached only when stopping_ is set, because otherwise the wait returns only with jobs
    // queued.
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    changed_.notify_all();  // room in the queue
    // The job runs unlocked, so Enqueue can add more meanwhile.
    job();
    lock.lock();
  }
}

}  // namespace tv::kernel
