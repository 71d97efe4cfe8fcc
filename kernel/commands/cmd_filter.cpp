#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdFilter(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"filter"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
