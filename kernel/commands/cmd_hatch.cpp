#include "kernel/commands/commands.h"

namespace tv::kernel {

// hatch FILE FILEECHO [DESCRIPTION...]: the file-info block of HATCHER from the keys of the block
// named FILEECHO (else the global keys), then 0x2000 to HATCHER. See cmd_place.cpp.
int CmdHatch(const CommandArgs& args) {
  return RunFileCommand(args, /*hatch=*/true);
}

}  // namespace tv::kernel
