/*
 * Runs prepared archiver commands as shell children, keeps them in running_ by job number, and
 * reports each one's end. Start launches a child and records its pid and, where the system offers
 * pidfd_open, a descriptor that signals its end. Ended polls those descriptors, or waits on the
 * oldest child when one lacks a descriptor. Finish then reaps, logs and forgets the child. The
 * destructor calls Ended until no child is left.
 */
#include "kernel/transit/pack_jobs.h"

#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "trelvane/child_process.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// Gives -1 where the syscall is missing or fails; for such a child, Ended falls back to a blocking
// wait.
int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// A limit of 0 would make full() true forever, so it becomes 1.
PackJobs::PackJobs(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

PackJobs::~PackJobs() {
  int job = 0, code = 0;
  while (Ended(/*block=*/true, &job, &code)) {
  }
}

// Prefers the affinity mask, which counts only the CPUs this process may use, then the online
// count, and never answers below 1.
size_t PackJobs::Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<size_t>(CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

int PackJobs::Start(const archiver::PreparedCommand& command) {
  pid_t pid = 0;
  if (StartShellCommand(InterpreterPath(), command.command, command.directory,
                        /*quiet_stdout=*/true, &pid) != 0) {
    k::Log("kernel.exec", {command.command, IntText(kCannotStart)});
    k::Log("archiver.exec.bad", {IntText(kCannotStart), command.command});
    return 0;
  }
  // Job numbers start at 1 and only grow, so 0 stays free to mean "not started".
  int job = next_job_++;
  running_[job] = Child{pid, PidFd(pid), command.command};
  return job;
}

void PackJobs::Finish(std::map<int, Child>::iterator it, int* job, int* exit_code) {
  *job = it->first;
  *exit_code = WaitForChild(it->second.pid);
  if (it->second.pidfd >= 0) close(it->second.pidfd);
  k::Log("kernel.exec", {it->second.command, IntText(*exit_code)});
  if (*exit_code != 0) k::Log("archiver.exec.bad", {IntText(*exit_code), it->second.command});
  running_.erase(it);
}

bool PackJobs::Ended(bool block, int* job, int* exit_code) {
  if (running_.empty()) return false;
  std::vector<pollfd> fds;
  std::vector<int> jobs;
  for (const auto& [number, child] : running_) {
    if (child.pidfd < 0) {
      // Without a descriptor to watch, the oldest child is waited for first.
      if (!block) return false;
      Finish(running_.find(number), job, exit_code);
      return true;
    }
    fds.push_back({child.pidfd, POLLIN, 0});
    jobs.push_back(number);
  }
  while (true) {
    int n = poll(fds.data(), fds.size(), block ? -1 : 0);
    if (n < 0 && errno == EINTR) continue;
    // Even when poll fails outright, a blocking call still reaps the oldest child, so the
    // destructor's loop always ends.
    if (n < 0 && block) {
      Finish(running_.begin(), job, exit_code);
      return true;
    }
    if (n <= 0) return false;
    break;
  }
  // Each call reaps only the first child found ended; later calls pick up the others.
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents != 0) {
      Finish(running_.find(jobs[i]), job, exit_code);
      return true;
    }
  }
  return false;
}

}  // namespace tv::kernel
