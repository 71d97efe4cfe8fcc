// The harness's process launcher in a process that may not fork: every runner reports the failure
// and signals nobody. A failed fork answers pid -1, and kill(-1, SIGKILL) run as root would end
// every process on the machine; the filter below turns such a call into the death of the test's
// own child instead.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

#include "tests/support/harness.h"

namespace tv::test {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// From here on fork and clone fail with EAGAIN (clone3 with ENOSYS, so that the C library falls
// back to clone), and kill(-1, ...) ends this process with SIGSYS.
bool ForbidForkAndKillAll() {
  const uint32_t kFail = SECCOMP_RET_ERRNO | EAGAIN;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kFail),
#ifdef __NR_clone3
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#endif
#ifdef __NR_fork
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kFail),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kFail),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_kill, 0, 3),
      // The low half of the first argument (little-endian): the pid as the C library passed it.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFFFFFFu, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(Harness, FailedForkIsReportedAndSignalsNobody) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
  TempDir dir;
  WriteConfig(dir.path());
  // The runners go on in a child of ours, so that the filter binds only it.
  Child child = StartChild({}, [&] {
    if (!ForbidForkAndKillAll()) return 90;
    int failures = 0;
    if (RunAndKill(dir.path(), {"version"}, std::chrono::milliseconds(1))) failures |= 1;
    if (RunKernel(dir.path(), {"version"}).exit_code != -1) failures |= 2;
    if (RunProgram(dir.path(), {"version"}).exit_code != -1) failures |= 4;
    if (RunShell("true") != -1) failures |= 8;
    return failures;
  });
  ASSERT_GT(child.pid, 0);
  int code = WaitChild(child);
  ASSERT_NE(code, 90) << "seccomp filter refused";
  // 128 + SIGSYS: a runner sent kill(-1, ...).
  EXPECT_EQ(code, 0) << "child ended with " << code;
}

// The runners' normal paths, through the same launcher: exit codes, captured output, a kill.
TEST(Harness, ChildrenEndWithTheirCodes) {
  TempDir dir;
  EXPECT_EQ(RunShell("exit 3"), 3);
  EXPECT_EQ(RunShell("kill -TERM $$"), 128 + SIGTERM);
  Child child = StartChild({dir.path(), "/dev/null", ChildSetup::Output::kCapture}, [] {
    execl("/bin/sh", "sh", "-c", "pwd; echo err >&2; cat", static_cast<char*>(nullptr));
    return 127;
  });
  std::string output;
  EXPECT_EQ(WaitChild(child, &output), 0);
  EXPECT_EQ(output, fs::canonical(dir.path()).string() + "\nerr\n");
  Child sleeper = StartChild({}, [] {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    return 127;
  });
  KillChild(sleeper);
  EXPECT_EQ(WaitChild(sleeper), 128 + SIGKILL);
  EXPECT_EQ(WaitChild(sleeper), -1);  // waited for once only
}

}  // namespace
}  // namespace tv::test
