// trelvane: the program the user starts. It prepares the console, arms the run-time error report,
// hands the kernel library its arguments (and their joined text for display) and leaves the whole
// job to it; the kernel's byte is the exit code.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/console.h"
#include "launcher/error_report.h"
#include "launcher/execute_command.h"
#include "launcher/memory_line.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace {

// Standard input, output and error open, so that no file the run opens lands on 0, 1 or 2 and is
// then written by the console.
void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// The record lives for the whole run; the kernel writes showMemory and restoreAttr into it.
LauncherRecord g_record{};

}  // namespace

int main(int argc, char** argv) {
  using namespace tv::launcher;
  EnsureStandardDescriptors();
  signal(SIGPIPE, SIG_IGN);  // a closed console must not end the run
  setlocale(LC_CTYPE, "");
  OpenProcessConsole();
  ArmErrorReport();

  kernelInit();

  // The joined line is for display (the log's banner); the commands get the argument vector, so
  // no argument is split at its blanks or cut at 255 bytes.
  std::string program = ProgramPath(argc > 0 ? argv[0] : nullptr);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  tv::ShortString line(JoinCommandLine(program, arguments));
  std::vector<const char*> words{program.c_str()};
  for (const std::string& a : arguments) words.push_back(a.c_str());
  g_record.consoleService = ConsoleService;
  g_record.executeCommand = ExecuteCommand;
  int exit_code =
      kernelRunArgs(line.pas(), static_cast<int32_t>(words.size()), words.data(), &g_record);

  if (g_record.showMemory != 0)
    PrintMemoryLine(HeapBytesInUse(), g_record.restoreAttr, ConsoleService);
  if (Console* console = ProcessConsole()) console->Restore();
  return exit_code;
}
