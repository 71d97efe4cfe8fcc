// Archiver runs that go on while we do other work: the links' bundles are packed several at a
// time (one per processor), since an archiver is one process on one processor and most of a
// hub's outbound work is compressing.
#ifndef TRELVANE_KERNEL_TRANSIT_PACK_JOBS_H_
#define TRELVANE_KERNEL_TRANSIT_PACK_JOBS_H_

#include <sys/types.h>

#include <map>
#include <string>

#include "trelvane/archiver_client.h"

namespace tv::kernel {

class PackJobs {
 public:
  // At most `limit` children at once (at least one).
  explicit PackJobs(size_t limit);
  ~PackJobs();  // waits for every child still running: none is left behind
  PackJobs(const PackJobs&) = delete;
  PackJobs& operator=(const PackJobs&) = delete;

  // The number of processors we may run on.
  static size_t Processors();

  bool full() const { return running_.size() >= limit_; }
  bool empty() const { return running_.empty(); }

  // Starts the command with its standard output on /dev/null (several children must not write
  // into each other's lines; a quiet archiver writes nothing there) and its errors on ours; a
  // job number (> 0), or 0 when it could not be started (logged as the command's failure).
  int Start(const archiver::PreparedCommand& command);

  // Waits for one of the running children to end (with `block`; else answers only one that has
  // already ended): its job number and exit code, logged as every command the kernel runs is.
  // false when none ended (or none runs).
  bool Ended(bool block, int* job, int* exit_code);

 private:
  struct Child {
    pid_t pid = 0;
    int pidfd = -1;  // -1 where the system has none: then we wait for the oldest child
    std::string command;
  };
  void Finish(std::map<int, Child>::iterator it, int* job, int* exit_code);

  size_t limit_;
  int next_job_ = 1;
  std::map<int, Child> running_;  // by job number, in the order they were started
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_PACK_JOBS_H_
