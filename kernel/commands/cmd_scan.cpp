#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdScan(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"scan"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
