// The boundary of the kernel's C operations: nothing may leave one of them as an exception, since
// the callers are plug-ins and a launcher that may not be C++ at all, and an exception crossing
// that line ends the process. Each operation runs its body through Guarded, which logs
// "kernel.internal.error" with the operation's name and answers the operation's failure value.
// When nothing throws the guard costs nothing.
#ifndef TRELVANE_KERNEL_ENTRY_GUARD_H_
#define TRELVANE_KERNEL_ENTRY_GUARD_H_

#include <exception>
#include <string_view>

namespace tv::kernel {

// Logs the failure of `operation`; never throws (a log that fails as well is given up).
void LogEntryFailure(const char* operation, std::string_view what) noexcept;

// Runs `body` and answers its result, or `failed` when it throws.
template <typename Result, typename Body>
Result Guarded(const char* operation, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogEntryFailure(operation, e.what());
  } catch (...) {
    LogEntryFailure(operation, "unknown exception");
  }
  return failed;
}

// The same for an operation without a result.
template <typename Body>
void Guarded(const char* operation, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    LogEntryFailure(operation, e.what());
  } catch (...) {
    LogEntryFailure(operation, "unknown exception");
  }
}

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_ENTRY_GUARD_H_
