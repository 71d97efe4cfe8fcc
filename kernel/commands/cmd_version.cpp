/*
 * Prints the kernel's version text on the console and exits with success.
 */
#include "kernel/commands/commands.h"
#include "kernel/kernel_state.h"

namespace tv::kernel {

int CmdVersion(const CommandArgs& /*args*/) {
  ConsoleWrite(kKernelVersionText, true);
  return kExitOk;
}

}  // namespace tv::kernel
