// trelvane: the program the user starts. It prepares the console, arms the run-time error report,
// joins its command line and hands the whole job to the kernel library; the kernel's byte is the
// exit code.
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

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  tv::ShortString line(JoinCommandLine(ProgramPath(argc > 0 ? argv[0] : nullptr), arguments));
  g_record.consoleService = ConsoleService;
  g_record.executeCommand = ExecuteCommand;
  int exit_code = kernelRun(line.pas(), &g_record);

  if (g_record.showMemory != 0)
    PrintMemoryLine(HeapBytesInUse(), g_record.restoreAttr, ConsoleService);
  if (Console* console = ProcessConsole()) console->Restore();
  return exit_code;
}
