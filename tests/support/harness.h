// Test helpers: a temporary node folder, runs of the real kernel (in a child process, with a
// capturing launcher record) or of the real `trelvane` program, and the raw log they leave.
#ifndef TRELVANE_TESTS_SUPPORT_HARNESS_H_
#define TRELVANE_TESTS_SUPPORT_HARNESS_H_

#include <sys/types.h>

#include <chrono>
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

// Runs kernelInit and kernelRun in a child process with the current folder set to `dir` and the
// command line "trelvane" + args (words joined with blanks, as the launcher joins them). Console
// output is captured as plain text (attributes dropped). The raw log is read from dir/raw.log,
// from the bytes this run added.
RunResult RunKernel(const fs::path& dir, const std::vector<std::string>& args);

// Names of the files in a folder (temporary files included), sorted; none when it cannot be read.
std::vector<std::string> FilesIn(const fs::path& dir);

// Runs the real build/bin/trelvane program quietly in `dir` with the configuration trelvane.cfg
// and the arguments, and kills it with SIGKILL after `delay`; false when it ended before.
bool RunAndKill(const fs::path& dir, const std::vector<std::string>& args,
                std::chrono::microseconds delay);

// Runs the real build/bin/trelvane program in `dir` with the arguments and standard input;
// `console` holds its standard output and error.
RunResult RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                     std::string_view stdin_text = {});

std::vector<RawLogLine> ReadRawLog(const fs::path& path, size_t from_offset = 0);

}  // namespace tv::test

#endif  // TRELVANE_TESTS_SUPPORT_HARNESS_H_
