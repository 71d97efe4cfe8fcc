#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdPost(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"post"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
