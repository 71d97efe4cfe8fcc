/*
 * Prints the help text: the version line, usage, the options with the default configuration file,
 * then each command the table does not mark hidden, with its usage and summary.
 */
#include "kernel/commands/command_table.h"
#include "kernel/kernel_state.h"
#include "kernel/node_owner.h"

namespace tv::kernel {

int CmdHelp(const CommandArgs& /*args*/) {
  ConsoleWrite(std::string(kKernelVersionText) + ": a mail and file processor for FidoNet nodes",
               true);
  ConsoleWrite(UsageLine(), true);
  std::string config = DefaultConfigFile(KernelLibraryDir());
  if (config[0] != '/') config = "./" + config;
  ConsoleWrite("  -c FILE  configuration file (else $TRELVANE_CONFIG, else " + config + ")", true);
  ConsoleWrite("  -q       no console output", true);
  ConsoleWrite("  -m       show the memory in use at the end", true);
  ConsoleWrite("commands:", true);
  for (const CommandInfo& c : Commands()) {
    if (c.hidden) continue;
    std::string line = std::string("  ") + c.name;
    if (*c.usage != '\0') line += std::string(" ") + c.usage;
    // Summaries start at column 41 when name and usage fit in 40 characters; a longer line keeps
    // its length and gets one blank before the summary.
    if (line.size() < 40) line.resize(40, ' ');
    ConsoleWrite(line + " " + c.summary, true);
  }
  return kExitOk;
}

}  // namespace tv::kernel
