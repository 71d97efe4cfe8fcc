/*
 * Test helpers that start every process through StartChild and WaitChild. The parent forks; the
 * child redirects its standard files as ChildSetup says, enters its folder and runs a body; and
 * WaitChild drains the captured pipe before reaping. RunKernel runs the kernel library in such a
 * child with a console service that prints plain text, while RunProgram and RunAndKill exec the
 * built trelvane binary. Each run notes the raw log's size first and afterwards parses only the
 * tab-separated lines added since. Temporary folders, configurations and whole-file reads and
 * writes complete the set.
 */
#include "tests/support/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

extern char** environ;

namespace tv::test {

namespace {

// Gives fallback temporary folders a unique suffix when mkdtemp fails.
std::atomic<int> g_temp_counter{0};

void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // Retries after EINTR and on short writes; any other failure or a zero-byte write drops the rest
  // quietly.
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// The launcher record of a test run: plain text to standard output, commands through /bin/sh.
uint8_t CaptureConsole(uint8_t type, int32_t /*value*/, const uint8_t* text) {
  switch (type) {
    case kConsoleWrite:
      // text is length-prefixed: text[0] bytes follow it.
      if (text != nullptr) WriteAll(1, text + 1, text[0]);
      break;
    case kConsoleNewLine:
      WriteAll(1, "\n", 1);
      break;
    case kConsoleGetAttr:
      return 7;
    default:
      break;
  }
  return 0;
}

int32_t ShellCommand(const uint8_t* cmd) {
  int code = RunShell(FromPas(cmd));
  // A shell that could not be started, RunShell's -1, is reported as 127.
  return code < 0 ? 127 : code;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line = "trelvane";
  for (const std::string& a : args) line += " " + a;
  return line;
}

std::string ReadAllFd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

size_t FileSizeOr0(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

// Where a child's standard input and output go, set up inside the child.
bool SetUpChild(const ChildSetup& setup, int out_write) {
  if (!setup.input.empty()) {
    int in = open(setup.input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) return false;
    close(in);
  }
  int out = out_write;
  // kDiscard sends both streams to /dev/null; kCapture uses the pipe's write end.
  if (setup.output == ChildSetup::Output::kDiscard) out = open("/dev/null", O_WRONLY);
  if (setup.output != ChildSetup::Output::kInherit) {
    // dup2 copies without close-on-exec, so the pipe stays open as fds 1 and 2 across exec while
    // the O_CLOEXEC original is closed.
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) return false;
    close(out);
  }
  return true;
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "trelvane-test-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp fills in the XXXXXX in buf; on failure a name from the pid and a counter is used
  // instead.
  if (mkdtemp(buf.data()) == nullptr) {
    path_ = fs::temp_directory_path() /
            ("trelvane-test-" + std::to_string(getpid()) + "-" + std::to_string(++g_temp_counter));
    fs::create_directories(path_);
  } else {
    path_ = buf.data();
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

const RawLogLine* RunResult::Find(std::string_view id) const {
  for (const RawLogLine& l : log)
    if (l.id == id) return &l;
  return nullptr;
}

int RunResult::Count(std::string_view id) const {
  int n = 0;
  for (const RawLogLine& l : log) n += l.id == id ? 1 : 0;
  return n;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string BaseConfig(const fs::path& dir, std::string_view extra) {
  std::string cfg;
  cfg += "LogFile " + (dir / "trelvane.log").string() + "\n";
  cfg += "Log.Raw " + (dir / "raw.log").string() + "\n";
  cfg += "StateDir " + (dir / "state").string() + "\n";
  cfg += "Language " + (fs::path(TV_BUILD_DIR) / "lib" / "english.lng").string() + "\n";
  cfg += "Address 2:5020/9999\n";
  cfg += extra;
  // A final newline, so any lines appended later start on their own line.
  if (!cfg.empty() && cfg.back() != '\n') cfg += '\n';
  return cfg;
}

fs::path WriteConfig(const fs::path& dir, std::string_view extra) {
  fs::path p = dir / "trelvane.cfg";
  WriteFile(p, BaseConfig(dir, extra));
  return p;
}

std::vector<RawLogLine> ReadRawLog(const fs::path& path, size_t from_offset) {
  std::vector<RawLogLine> lines;
  std::string all = ReadFile(path);
  // An offset beyond the file is clamped, so substr cannot throw and no lines come back.
  if (from_offset > all.size()) from_offset = all.size();
  std::istringstream in(all.substr(from_offset));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RawLogLine l;
    size_t start = 0;
    bool first = true;
    // Splits on every tab: the first field is the id and the rest are args, so a, tab, b, tab
    // gives id a and args b and an empty string.
    for (;;) {
      size_t tab = line.find('\t', start);
      std::string part =
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (first) {
        l.id = part;
        first = false;
      } else {
        l.args.push_back(part);
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

Child StartChild(const ChildSetup& setup, const std::function<int()>& body) {
  Child child;
  int fds[2] = {-1, -1};
  bool capture = setup.output == ChildSetup::Output::kCapture;
  if (capture && pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  // Flushed before fork, so text buffered in this process is not written a second time by the
  // child.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child closes its copy of the read end and leaves only by _exit, so no atexit handlers or
    // stdio flushes of state copied from the parent run in it.
    if (capture) close(fds[0]);
    if (!SetUpChild(setup, fds[1])) _exit(121);
    if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(120);
    _exit(body());
  }
  // The parent closes the write end, so reading the pipe sees end of file once the child and its
  // descendants close theirs.
  if (capture) close(fds[1]);
  if (pid < 0) {
    // A pid of -1 must never reach kill() or waitpid(): kill(-1, ...) signals every process.
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (capture) close(fds[0]);
    return child;
  }
  child.pid = pid;
  child.output = capture ? fds[0] : -1;
  return child;
}

int WaitChild(Child& child, std::string* output) {
  // The pipe is read to its end before waitpid: a child blocked writing to a full pipe would
  // otherwise never exit.
  if (child.output >= 0) {
    std::string text = ReadAllFd(child.output);
    if (output != nullptr) *output = std::move(text);
    close(child.output);
    child.output = -1;
  }
  // No child, because fork failed or it was already waited for, gives -1 without any waitpid.
  if (child.pid <= 0) return -1;
  int status = 0;
  pid_t done;
  while ((done = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void KillChild(const Child& child) {
  if (child.pid > 0) kill(child.pid, SIGKILL);
}

int RunShell(const std::string& command) {
  Child child = StartChild({}, [&] {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  return WaitChild(child);
}

RunResult RunKernel(const fs::path& dir, const std::vector<std::string>& args) {
  return RunKernelAs(dir, -1, -1, args);
}

RunResult RunKernelAs(const fs::path& dir, int uid, int gid, const std::vector<std::string>& args) {
  RunResult result;
  fs::path raw = dir / "raw.log";
  // Only log bytes appended after this point belong to this run.
  size_t raw_before = FileSizeOr0(raw);
  Child child = StartChild({dir, "/dev/null", ChildSetup::Output::kCapture}, [&] {
    // Supplementary groups are cleared and the group is set before the user, since once setuid
    // drops root the process may no longer change them.
    if (gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0))
      return 121;
    if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0) return 121;
    kernelInit();
    ShortString line(JoinCommandLine(args));
    std::vector<const char*> argv{"trelvane"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // The launcher record carries the two callbacks through which the kernel prints and runs shell
    // commands.
    static LauncherRecord record{};
    record.consoleService = CaptureConsole;
    record.executeCommand = ShellCommand;
    return static_cast<int>(
        kernelRunArgs(line.pas(), static_cast<int32_t>(argv.size()), argv.data(), &record));
  });
  if (child.pid < 0) return result;
  result.exit_code = WaitChild(child, &result.console);
  result.log = ReadRawLog(raw, raw_before);
  return result;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing folder give an empty list instead of throwing; sorting
  // keeps comparisons independent of directory order.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool RunAndKill(const fs::path& dir, const std::vector<std::string>& args,
                std::chrono::microseconds delay) {
  std::string bin = (fs::path(TV_BIN_DIR) / "trelvane").string();
  std::string cfg = (dir / "trelvane.cfg").string();
  // -q and -c point the program at the test's configuration; its output is discarded.
  std::vector<std::string> all = {bin, "-q", "-c", cfg};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child = StartChild({dir, "/dev/null", ChildSetup::Output::kDiscard}, [&] {
    execv(bin.c_str(), argv.data());
    return 127;
  });
  if (child.pid < 0) return false;
  std::this_thread::sleep_for(delay);
  KillChild(child);
  int code = WaitChild(child);
  // Any other signal is the program's own crash, not our kill.
  if (code > 128 && code != 128 + SIGKILL)
    ADD_FAILURE() << "trelvane ended with signal " << code - 128;
  // True only for an end by this SIGKILL, 137; a program that finished before the delay gives its
  // own code and false.
  return code == 128 + SIGKILL;
}

RunResult RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                     std::string_view stdin_text, std::chrono::seconds limit) {
  return RunProgramLimited(dir, args, stdin_text, limit, 0);
}

RunResult RunProgramWithFileLimit(const fs::path& dir, const std::vector<std::string>& args,
                                  uint64_t file_size_limit, std::string_view stdin_text) {
  return RunProgramLimited(dir, args, stdin_text, std::chrono::seconds(0), file_size_limit);
}

RunResult RunProgramLimited(const fs::path& dir, const std::vector<std::string>& args,
                            std::string_view stdin_text, std::chrono::seconds limit,
                            uint64_t file_size_limit) {
  RunResult result;
  fs::path raw = dir / "raw.log";
  size_t raw_before = FileSizeOr0(raw);
  // Standard input comes from the file dir/.stdin holding stdin_text, empty by default.
  fs::path input = dir / ".stdin";
  WriteFile(input, stdin_text);
  std::string program = (fs::path(TV_BIN_DIR) / "trelvane").string();
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  Child child = StartChild({dir, input, ChildSetup::Output::kCapture}, [&] {
    // A pending alarm survives execv; its default action ends the program.
    if (limit.count() > 0) {
      signal(SIGALRM, SIG_DFL);
      // A limit of 0 sets no alarm; otherwise SIGALRM, 14, ends the program with 142.
      alarm(static_cast<unsigned>(limit.count()));
    }
    if (file_size_limit != 0) {
      // As `ulimit -f` does; the signal ignored so that writes fail with EFBIG instead.
      struct rlimit rl = {file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 121;
      signal(SIGXFSZ, SIG_IGN);
    }
    execv(program.c_str(), argv.data());
    return 127;
  });
  if (child.pid < 0) return result;
  result.exit_code = WaitChild(child, &result.console);
  result.log = ReadRawLog(raw, raw_before);
  return result;
}

std::string SharedDataLocation() {
  const char* env = std::getenv("TRELVANE_TEST_DATA");
  // An empty TRELVANE_TEST_DATA counts as unset.
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(TV_SHARED_DATA);
}

std::string SharedDataDir() {
  std::string dir = SharedDataLocation();
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : std::string();
}

}  // namespace tv::test
