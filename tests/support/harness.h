// Test helpers: a temporary node folder, runs of the real kernel (in a child process, with a
// capturing launcher record) or of the real `trelvane` program, and the raw log they leave.
#ifndef TRELVANE_TESTS_SUPPORT_HARNESS_H_
#define TRELVANE_TESTS_SUPPORT_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RawLogLine {
  std::string id;
  std::vector<std::string> args;
};

struct RunResult {
  int exit_code = -1;
  std::string console;          // what the kernel wrote through the console service
  std::vector<RawLogLine> log;  // the raw log of the run (Log.Raw), in order

  // The first log line with that identifier, or nullptr.
  const RawLogLine* Find(std::string_view id) const;
  bool Has(std::string_view id) const { return Find(id) != nullptr; }
  int Count(std::string_view id) const;
};

// Writes bytes to a file, creating its folders.
void WriteFile(const fs::path& path, std::string_view bytes);
std::string ReadFile(const fs::path& path);  // "" when missing

// A configuration that sends the log to dir/trelvane.log and the raw log to dir/raw.log, keeps its
// state in dir/state and loads the plug-ins of this build; `extra` is appended as written.
std::string BaseConfig(const fs::path& dir, std::string_view extra = {});
// Writes BaseConfig(dir, extra) to dir/trelvane.cfg and answers its path.
fs::path WriteConfig(const fs::path& dir, std::string_view extra = {});

// How a child process started by StartChild sets itself up before it runs its body.
struct ChildSetup {
  enum class Output { kInherit, kCapture, kDiscard };
  fs::path dir;                      // its current folder; empty: this process's
  fs::path input;                    // its standard input from this file; empty: inherited
  Output output = Output::kInherit;  // its standard output and error
};

// A child process started by StartChild. pid is -1 when it could not be started.
struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of the captured output, or -1
};

// The one way the harness starts processes: forks, sets the child up as `setup` says, runs `body`
// there and ends the child with its result (an exec that fails makes it 127; a child that cannot
// enter its folder ends with 120). A failed fork is reported as a test failure and answered with
// pid -1; nothing else then happens, above all no signal is ever sent for it.
Child StartChild(const ChildSetup& setup, const std::function<int()>& body);
// Reads the captured output to its end into *output (when asked and captured), waits for the
// child and answers its exit code, 128 + N after signal N, or -1 when there was no child.
int WaitChild(Child& child, std::string* output = nullptr);
// Sends SIGKILL to the child, when one was started.
void KillChild(const Child& child);
// Runs a command line with /bin/sh in a child, output inherited; its exit code as WaitChild's.
int RunShell(const std::string& command);

// Runs kernelInit and kernelRunArgs in a child process with the current folder set to `dir` and
// the arguments "trelvane" + args, each handed over whole as the launcher hands them (and their
// text joined with blanks for the banner). Console output is captured as plain text (attributes
// dropped). The raw log is read from dir/raw.log, from the bytes this run added.
RunResult RunKernel(const fs::path& dir, const std::vector<std::string>& args);
// RunKernel with the child's group and user ids set first (ids below 0 are left as they are; the
// child exits with 121 when it cannot take them, as anyone but root). `dir` and the files the run
// uses must be open to that user.
RunResult RunKernelAs(const fs::path& dir, int uid, int gid, const std::vector<std::string>& args);

// Names of the files in a folder (temporary files included), sorted; none when it cannot be read.
std::vector<std::string> FilesIn(const fs::path& dir);

// Runs the real build/bin/trelvane program quietly in `dir` with the configuration trelvane.cfg
// and the arguments, and kills it with SIGKILL after `delay`; false when it ended before.
bool RunAndKill(const fs::path& dir, const std::vector<std::string>& args,
                std::chrono::microseconds delay);

// Runs the real build/bin/trelvane program in `dir` with the arguments and standard input;
// `console` holds its standard output and error. With a `limit`, a program still running after
// that many seconds is ended by SIGALRM (exit code 142), so a test of a hang stays bounded.
RunResult RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                     std::string_view stdin_text = {},
                     std::chrono::seconds limit = std::chrono::seconds(0));

// RunProgram with every file the program writes limited to `file_size_limit` bytes (0: no
// limit) and SIGXFSZ ignored: writes beyond it fail with EFBIG, as on a full disk.
RunResult RunProgramWithFileLimit(const fs::path& dir, const std::vector<std::string>& args,
                                  uint64_t file_size_limit, std::string_view stdin_text = {});

// Both limits of the two above (0: none).
RunResult RunProgramLimited(const fs::path& dir, const std::vector<std::string>& args,
                            std::string_view stdin_text, std::chrono::seconds limit,
                            uint64_t file_size_limit);

std::vector<RawLogLine> ReadRawLog(const fs::path& path, size_t from_offset = 0);

// The folder of real FidoNet files made by other software: $TRELVANE_TEST_DATA when set, else
// ../shared/data beside the source tree. "" when that folder is absent, as in a clone of the
// project alone.
std::string SharedDataDir();
// Where SharedDataDir looks, whether or not the folder is there.
std::string SharedDataLocation();

}  // namespace tv::test

// Skips the current test, saying why, when the shared data folder is absent (CI has it).
#define TV_REQUIRE_SHARED_DATA()                                                      \
  if (!::tv::test::SharedDataDir().empty()) {                                         \
  } else                                                                              \
    GTEST_SKIP() << "the real FidoNet files of ../shared/data are absent (looked in " \
                 << ::tv::test::SharedDataLocation() << "); this test needs them"

#endif  // TRELVANE_TESTS_SUPPORT_HARNESS_H_
