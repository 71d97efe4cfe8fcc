// The exit codes of a run (sysexits), shared by the commands and the pieces they use (the run lock)
// without those pieces having to know the commands.
#ifndef TRELVANE_KERNEL_EXIT_CODES_H_
#define TRELVANE_KERNEL_EXIT_CODES_H_

namespace tv::kernel {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 64,
  kExitDataErr = 65,
  kExitNoInput = 66,  // the input file cannot be read
  kExitUnavailable = 69,
  kExitSoftware = 70,
  kExitCantCreate = 73,
  kExitIoErr = 74,
  kExitTempFail = 75,
  kExitNoPerm = 77,  // root cannot take the ids of the node's owner
  kExitConfig = 78,
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_EXIT_CODES_H_
