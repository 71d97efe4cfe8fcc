#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Placeholder until the command is built.
int CmdImport(const CommandArgs& /*args*/) {
  k::Log("kernel.command.unavailable", {"import"});
  return kExitUnavailable;
}

}  // namespace tv::kernel
