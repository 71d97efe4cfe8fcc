#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdPlace(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"place"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
