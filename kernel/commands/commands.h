// The commands a user runs: `trelvane [-c FILE] [-q] [-m] COMMAND [ARGS]`. Each command lives in
// its own file; command_table.cpp lists them. A command answers the run's exit code (sysexits).
#ifndef TRELVANE_KERNEL_COMMANDS_COMMANDS_H_
#define TRELVANE_KERNEL_COMMANDS_COMMANDS_H_

#include <string>
#include <vector>

#include "kernel/exit_codes.h"

namespace tv::kernel {

using CommandArgs = std::vector<std::string>;  // the words after the command

int CmdScan(const CommandArgs& args);
int CmdImport(const CommandArgs& args);
int CmdExport(const CommandArgs& args);
int CmdPost(const CommandArgs& args);
int CmdPlace(const CommandArgs& args);
int CmdHatch(const CommandArgs& args);
// place and hatch share one body (cmd_place.cpp): `hatch` selects the HATCHER variables.
int RunFileCommand(const CommandArgs& args, bool hatch);
int CmdFilter(const CommandArgs& args);
int CmdTree(const CommandArgs& args);
int CmdOutbound(const CommandArgs& args);
int CmdPlugins(const CommandArgs& args);
int CmdCheck(const CommandArgs& args);
int CmdConfig(const CommandArgs& args);
int CmdComplete(const CommandArgs& args);
int CmdHelp(const CommandArgs& args);
int CmdVersion(const CommandArgs& args);
int CmdLinks(const CommandArgs& args);
int CmdConvert(const CommandArgs& args);
int CmdPurge(const CommandArgs& args);
int CmdPack(const CommandArgs& args);
int CmdLink(const CommandArgs& args);
int CmdStats(const CommandArgs& args);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_COMMANDS_COMMANDS_H_
