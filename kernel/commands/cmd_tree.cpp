#include "kernel/commands/commands.h"
#include "kernel/plugin_host.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

// `tree`: asks every plug-in to draw (code 256); routex draws its path trees, the others ignore
// it. Takes no arguments.
int CmdTree(const CommandArgs& /*args*/) {
  BroadcastToPlugins(kSvcMessage256);
  return kExitOk;
}

}  // namespace tv::kernel
