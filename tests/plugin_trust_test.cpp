// Which plug-in files the real program agrees to load: a real plug-in of this build copied into
// folders of different owners and modes, and a link swapped while the program opens it.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

constexpr uid_t kNobody = 65534;

fs::path RealPlugin(const char* file) {
  return fs::path(TV_PLUGIN_DIR) / file;
}

// Copies a real plug-in to `to` (mode 0755), making its folders (mode 0755).
void PutPlugin(const char* file, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(RealPlugin(file), to, fs::copy_options::overwrite_existing);
  fs::permissions(to, static_cast<fs::perms>(0755));
}

struct Outcome {
  bool loaded = false;
  std::string name;    // display name of the loaded plug-in
  std::string reason;  // why it was refused
};

Outcome OutcomeOf(const RunResult& r, const std::string& path) {
  Outcome o;
  for (const RawLogLine& l : r.log) {
    if (l.id == "kernel.plugin.loaded" && l.args.size() == 4 && l.args[3] == path) {
      o.loaded = true;
      o.name = l.args[1];
    }
    if (l.id == "kernel.plugin.refused" && l.args.size() == 2 && l.args[0] == path)
      o.reason = l.args[1];
  }
  return o;
}

TEST(PluginTrust, OwnersAndModesOfTheFileAndEveryFolderOnItsRealPath) {
  TempDir tmp;
  const fs::path dir = fs::canonical(tmp.path());
  const std::string d = dir.string();
  struct Case {
    const char* name;
    bool needs_root;                    // gives files to another user
    std::function<std::string()> make;  // lays out the files, answers the configured path
    const char* want;  // the reason of the refusal, with @ for the node folder; "" loaded
  } cases[] = {
      {"a copy in a folder of our own is loaded", false,
       [&] {
         PutPlugin("routex.so", dir / "own/routex.so");
         return (dir / "own/routex.so").string();
       },
       ""},
      {"another user's file through a link in a world-writable folder", true,
       [&] {
         PutPlugin("routex.so", dir / "theirs/routex.so");
         EXPECT_EQ(chown((dir / "theirs/routex.so").c_str(), kNobody, kNobody), 0);
         fs::create_directories(dir / "pub");
         fs::permissions(dir / "pub", static_cast<fs::perms>(0777));
         fs::create_symlink(dir / "theirs/routex.so", dir / "pub/routex.so");
         return (dir / "pub/routex.so").string();
       },
       "owned by another user"},
      {"our file in a folder of another user", true,
       [&] {
         PutPlugin("routex.so", dir / "lent/routex.so");
         EXPECT_EQ(chown((dir / "lent").c_str(), kNobody, kNobody), 0);
         return (dir / "lent/routex.so").string();
       },
       "folder @/lent is owned by another user"},
      {"a group-writable folder two steps up", false,
       [&] {
         PutPlugin("routex.so", dir / "team/lib/routex.so");
         fs::permissions(dir / "team", static_cast<fs::perms>(0775));
         return (dir / "team/lib/routex.so").string();
       },
       "folder @/team is writable by other users"},
      {"a link in a safe folder to a plug-in in a world-writable one", false,
       [&] {
         PutPlugin("routex.so", dir / "open/routex.so");
         fs::permissions(dir / "open", static_cast<fs::perms>(0777));
         fs::create_directories(dir / "safe");
         fs::create_symlink(dir / "open/routex.so", dir / "safe/routex.so");
         return (dir / "safe/routex.so").string();
       },
       "folder @/open is writable by other users"},
      // Others may add names to a sticky folder but not take ours away: like /tmp, it is passed.
      {"our folder inside a sticky world-writable folder is loaded", false,
       [&] {
         PutPlugin("routex.so", dir / "sticky/mine/routex.so");
         fs::permissions(dir / "sticky", static_cast<fs::perms>(01777));
         return (dir / "sticky/mine/routex.so").string();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: giving a file to another user needs root\n", c.name);
      continue;
    }
    TempDir node;
    std::string path = c.make();
    WriteConfig(node.path(), "Plugin ROUTEX " + path + "\n");
    RunResult r = RunProgram(node.path(), {"-q", "-c", "trelvane.cfg", "plugins"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    Outcome o = OutcomeOf(r, path);
    std::string want = c.want;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, d);
    EXPECT_EQ(o.reason, want);
    EXPECT_EQ(o.loaded, want.empty());
  }
}

// Reads a NUL-ended text of at most 4095 bytes at `address` in process `pid`.
std::string PeekText(pid_t pid, uint64_t address) {
  char buf[4096];
  struct iovec local {
    buf, sizeof buf - 1
  };
  struct iovec remote {
    reinterpret_cast<void*>(address), sizeof buf - 1
  };
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

// Runs the real program in `dir` under ptrace: when its first successful open of `watched` returns,
// `swap` is called while the program is held, then it runs on untraced. Answers the exit code,
// -2 when this system does not let us trace, -3 when the program never opened `watched`.
int RunSwappingAfterOpen(const fs::path& dir, const std::vector<std::string>& args,
                         const std::string& watched, const std::function<void()>& swap) {
  std::string program = (fs::path(TV_BIN_DIR) / "trelvane").string();
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(121);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return -2;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -2;  // the stop at exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool in_watched_open = false;
  bool swapped = false;
  int deliver = 0;
  while (!swapped) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return -3;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      in_watched_open = info.entry.nr == SYS_openat && PeekText(pid, info.entry.args[1]) == watched;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_watched_open) {
      in_watched_open = false;
      if (info.exit.rval >= 0) {
        swap();
        swapped = true;
      }
    }
  }
  ptrace(PTRACE_DETACH, pid, nullptr, 0);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The configured path is a link to a good plug-in; the moment the program has opened it, the link
// is turned to another user's file. What gets loaded must be what was opened and checked.
TEST(PluginTrust, ALinkSwappedAfterTheOpenDoesNotChangeWhatIsLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir tmp;
  const fs::path dir = fs::canonical(tmp.path());
  PutPlugin("routex.so", dir / "good/routex.so");
  PutPlugin("postor.so", dir / "bad/routex.so");
  ASSERT_EQ(chown((dir / "bad/routex.so").c_str(), kNobody, kNobody), 0);
  const fs::path link = dir / "plugins/routex.so";
  fs::create_directories(link.parent_path());
  fs::create_symlink(dir / "good/routex.so", link);
  WriteConfig(dir, "Plugin ROUTEX " + link.string() + "\n");

  int code = RunSwappingAfterOpen(dir, {"-q", "-c", "trelvane.cfg", "plugins"}, link.string(), [&] {
    fs::create_symlink(dir / "bad/routex.so", dir / "plugins/.next");
    fs::rename(dir / "plugins/.next", link);
  });
  if (code == -2) GTEST_SKIP() << "this system does not let the test trace the program (ptrace)";
  ASSERT_NE(code, -3) << "the program never opened " << link;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fs::read_symlink(link), dir / "bad/routex.so");  // the swap did happen
  Outcome o = OutcomeOf({0, "", ReadRawLog(dir / "raw.log")}, link.string());
  EXPECT_TRUE(o.loaded) << o.reason;
  EXPECT_EQ(o.name, "Routex");  // not "POSTOR", the other user's file
}

}  // namespace
}  // namespace tv::test
