// The state of one kernelRun: the launcher's record, the quiet switch and the fatal-error mark;
// and the console output of the kernel, which always goes through the launcher's console service.
#ifndef TRELVANE_KERNEL_KERNEL_STATE_H_
#define TRELVANE_KERNEL_KERNEL_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trelvane/kernel_api.h"

namespace tv::kernel {

inline constexpr char kKernelVersionText[] = "trelvane 0.14.2";
inline constexpr uint8_t kDefaultAttr = 7;

struct RunState {
  LauncherRecord* record = nullptr;   // the launcher's, for the whole run
  bool quiet = false;                 // -q: no console output from the kernel
  bool error_marked = false;          // markError was called
  uint8_t start_attr = kDefaultAttr;  // console attribute when the run began
  // While a plug-in starts, its markError is held back: a plug-in that then fails to start is left
  // out, and its mark counts only for a command that needs it.
  bool holding_error_mark = false;
  bool held_error_mark = false;
};

RunState& Run();
void RunStateReset();

// Console output through the launcher record; nothing when quiet or without a record. `force`
// writes even when quiet (configuration errors that stop the run).
void ConsoleWrite(std::string_view text, bool newline, bool force = false);
void ConsoleSetAttr(uint8_t attr, bool force = false);

// The folder that holds libtrelvane-kernel.so (found with dladdr), without a trailing slash; for a
// program with the kernel linked in, the lib/ folder beside its bin/ folder.
std::string KernelLibraryDir();

// The language file used when the configuration names none: english.lng beside the kernel library
// (the build tree), else the installed one, ../../share/trelvane/english.lng from the library's
// folder `kernel_dir` (PREFIX/lib/trelvane -> PREFIX/share/trelvane). When neither exists, the one
// beside the library, so that the log's complaint names a place to look.
std::string DefaultLanguageFile(const std::string& kernel_dir);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_KERNEL_STATE_H_
