#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdTree(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"tree"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
