// A plug-in that ends the run with a run-time error at start-up (code 1), chosen by the environment
// variable TV_CRASH: "segv" (an invalid memory access), "abort" (abort()), "throw" (an exception
// that no handler takes). Without TV_CRASH it is a quiet, well-behaved plug-in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"

namespace {

constexpr tv::PluginIdentity kIdentity{"CRASH", "Crash", 0x00010000, nullptr};

// Reached through a pointer the compiler cannot see through, so no warning and no optimisation
// removes the faults below.
// An address in the never-mapped first page (not null, so a sanitizer's null check does not take
// the fault first).
volatile uintptr_t g_nowhere = 16;

void Throw() {
  throw std::runtime_error("crash plugin");
}
void (*volatile g_throw)() = Throw;

// The kernel catches exceptions that leave SERVICE; an exception leaving a noexcept function goes
// straight to std::terminate, which is what an exception nobody handles does.
void ThrowPastNoexcept() noexcept {
  g_throw();
}

void CrashAsAsked() {
  const char* how = std::getenv("TV_CRASH");
  if (how == nullptr) return;
  if (std::strcmp(how, "segv") == 0) *reinterpret_cast<volatile int*>(g_nowhere) = 1;
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "throw") == 0) ThrowPastNoexcept();
}

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, 0, &result)) return result;
  switch (code) {
    case kSvcInit:
      CrashAsAsked();
      return 1;
    case kSvcDone:
      return 1;
    default:
      return -1;
  }
}
