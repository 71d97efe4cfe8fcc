// The busy flag of a node in the Binkley-style outbound (NNNNFFFF.bsy): whoever holds it may touch
// the node's netmail, flow and bundle files; the mailer takes it for a session and we take it
// while we move mail in. Made with O_CREAT|O_EXCL, holding "<pid>\n" as binkd writes it, removed
// when the holder is done.
#ifndef TRELVANE_KERNEL_TRANSIT_BUSY_FLAG_H_
#define TRELVANE_KERNEL_TRANSIT_BUSY_FLAG_H_

#include <ctime>
#include <string>

namespace tv::kernel {

// A flag left by someone who is gone is taken away:
//   - one older than `max_age` seconds (binkd's kill-old-bsy; a live binkd touches its flags
//     every minute, so only a dead holder's flag grows old), or
//   - one older than `kDeadHolderAge` whose pid names no process on this machine. The minute
//     covers the moment between the O_EXCL create and the write of the pid (an empty or partial
//     flag is never taken for a dead one while it is fresh), and a live binkd's flag is never
//     that old. A pid that exists, or one we may not signal, counts as alive.
struct StaleRule {
  std::time_t max_age = 12 * 3600;
};
inline constexpr std::time_t kDeadHolderAge = 60;

class BusyFlag {
 public:
  enum class State { kTaken, kBusy, kFailed };

  BusyFlag() = default;
  ~BusyFlag() { Release(); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // Tries to take the flag at `path`; `now` is the clock the age of an existing flag is measured
  // against. kBusy: someone holds it (a stale one is removed first, logged
  // "outbound.busy.stale"); kFailed: it cannot be made (errno in error()).
  State Take(const std::string& path, const StaleRule& rule, std::time_t now);
  // Removes the flag when we hold it.
  void Release();

  bool held() const { return held_; }
  int error() const { return error_; }

 private:
  std::string path_;
  bool held_ = false;
  int error_ = 0;
};

// The maximum age of a busy flag from `Outbound.Busy.MaxAge` (hours, default 12); a bad value is
// logged and the default used.
StaleRule ConfiguredStaleRule();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_BUSY_FLAG_H_
