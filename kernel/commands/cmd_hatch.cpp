#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdHatch(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"hatch"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
