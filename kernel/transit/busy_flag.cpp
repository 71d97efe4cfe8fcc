#include "kernel/transit/busy_flag.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "kernel/config.h"
#include "kernel/kernel_text.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// The pid written in a flag, or 0 when it holds none that can be read.
pid_t PidIn(const std::string& path) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return 0;
  char buf[72];
  size_t got = 0;
  if (files::ReadAll(fd.get(), buf, sizeof buf, &got) != 0) return 0;
  std::string text =
      TrimText(std::string_view(buf, got).substr(0, std::string_view(buf, got).find('\n')));
  long pid = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || p != text.data() + text.size() || pid <= 0 || pid > 0x3fffffff) return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessGone(pid_t pid) {
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Why the flag at `path` (stat `st`) may be removed, or nullptr when its holder may be alive.
const char* StaleReason(const std::string& path, const struct stat& st, const StaleRule& rule,
                        std::time_t now) {
  std::time_t age = now - st.st_mtime;
  if (rule.max_age > 0 && age > rule.max_age) return "age";
  if (age > kDeadHolderAge && ProcessGone(PidIn(path))) return "pid";
  return nullptr;
}

}  // namespace

BusyFlag::State BusyFlag::Take(const std::string& path, const StaleRule& rule, std::time_t now) {
  Release();
  path_ = path;
  error_ = 0;
  // Twice at most: a stale flag is removed once and the create tried again; whoever wins that
  // race holds the node.
  for (int attempt = 0; attempt < 2; ++attempt) {
    files::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) {
      std::string text = std::to_string(getpid()) + "\n";
      held_ = true;  // from here on the flag is ours to remove, whatever the write did
      if (int e = files::WriteAll(fd.get(), text.data(), text.size()); e != 0) {
        error_ = e;
        Release();
        return State::kFailed;
      }
      return State::kTaken;
    }
    if (errno != EEXIST) {
      error_ = errno;
      return State::kFailed;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile: try again
    const char* reason = S_ISREG(st.st_mode) ? StaleReason(path, st, rule, now) : nullptr;
    if (reason == nullptr || attempt > 0) return State::kBusy;
    k::Log("outbound.busy.stale", {path, reason, std::to_string(now - st.st_mtime)});
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_ = errno;
      return State::kFailed;
    }
  }
  return State::kBusy;
}

void BusyFlag::Release() {
  if (!held_) return;
  held_ = false;
  if (unlink(path_.c_str()) != 0 && errno != ENOENT)
    k::Log("outbound.busy.unremovable", {path_, std::strerror(errno)});
}

StaleRule ConfiguredStaleRule() {
  StaleRule rule;
  std::string value = KernelKey("Outbound.Busy.MaxAge");
  std::string text = TrimText(value);
  int hours = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || hours < 0 ||
      hours > 24 * 365) {
    k::Log("outbound.key.bad", {"Outbound.Busy.MaxAge", value});
    return rule;
  }
  rule.max_age = static_cast<std::time_t>(hours) * 3600;  // 0: never by age alone
  return rule;
}

}  // namespace tv::kernel
