// The kernel's C operations as a boundary: a failure inside one never leaves it as an exception;
// it is logged with the operation's name and the operation answers its failure value.
#include "kernel/entry_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel_state.h"
#include "kernel/log.h"
#include "kernel/records.h"
#include "tests/support/harness.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::kernel {
namespace {

using test::TempDir;

// What the callers (plug-ins written in any language) rely on.
static_assert(noexcept(listCreate()));
static_assert(noexcept(srvExecute(nullptr, 0, 0)));
static_assert(noexcept(execute(nullptr)));
static_assert(noexcept(kernelRunArgs(nullptr, 0, nullptr, nullptr)));
static_assert(noexcept(logMessage(nullptr, nullptr)));

// A launcher whose callbacks fail with a C++ exception, the way a C++ launcher with a bug would.
uint8_t ThrowingConsole(uint8_t, int32_t, const uint8_t*) {
  throw std::runtime_error("console failed");
}
int32_t ThrowingExecute(const uint8_t*) {
  throw std::runtime_error("launcher failed");
}

TEST(KernelEntryGuard, FailureInsideAnOperationIsLoggedAndAnswersTheFailureValue) {
  struct Case {
    const char* operation;
    std::function<int32_t()> call;
    int32_t want;
  } cases[] = {
      {"execute", [] { return execute(ShortString("make all").pas()); }, 127},
      {"conWrite",
       [] {
         conWrite(ShortString("hello").pas());
         return 0;
       },
       0},
      {"conSetColor",
       [] {
         conSetColor(14);
         return 0;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempDir dir;
    LauncherRecord record{ThrowingConsole, ThrowingExecute, 0, 0};
    LogOpen({"", (dir / "raw.log").string(), ""});
    tv::kernel::Run().record = &record;
    int32_t got = -1;
    EXPECT_NO_THROW(got = c.call());
    RunStateReset();
    LogClose();
    EXPECT_EQ(got, c.want);
    std::vector<std::vector<std::string>> failures;
    for (const auto& l : test::ReadRawLog(dir / "raw.log"))
      if (l.id == "kernel.internal.error") failures.push_back(l.args);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0][0], c.operation);
    EXPECT_NE(failures[0][1].find("failed"), std::string::npos) << failures[0][1];
  }
}

TEST(KernelEntryGuard, AnythingThrownIsCaught) {
  TempDir dir;
  LogOpen({"", (dir / "raw.log").string(), ""});
  EXPECT_EQ(Guarded("op", 7, []() -> int { throw 42; }), 7);
  EXPECT_EQ(Guarded("op", 7, [] { return 3; }), 3);
  LogClose();
  std::vector<std::vector<std::string>> failures;
  for (const auto& l : test::ReadRawLog(dir / "raw.log"))
    if (l.id == "kernel.internal.error") failures.push_back(l.args);
  EXPECT_EQ(failures, (std::vector<std::vector<std::string>>{{"op", "unknown exception"}}));
}

// The scan's sink refers to the scan's own state; leaving the scope by an exception must put the
// default back, or the next message would go to a destroyed object.
TEST(ScopedAddedMessageSink, DefaultComesBackHoweverTheScopeIsLeft) {
  int seen = 0;
  try {
    ScopedAddedMessageSink sink([&seen](AddedMessage&&) { ++seen; });
    DeliverAddedMessage(AddedMessage{});
    throw std::runtime_error("scan failed");
  } catch (const std::runtime_error&) {
  }
  AddedMessage kept;
  kept.subject = "after";
  DeliverAddedMessage(std::move(kept));
  EXPECT_EQ(seen, 1);
  std::vector<AddedMessage> taken = TakeAddedMessages();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].subject, "after");
}

}  // namespace
}  // namespace tv::kernel
