// State the built-in services keep for one run, created on first use and dropped by ServicesStop.
#ifndef TRELVANE_KERNEL_SERVICES_SERVICES_STATE_H_
#define TRELVANE_KERNEL_SERVICES_SERVICES_STATE_H_

#include <string>

namespace tv::kernel {

// Each service drops its run state (frees macro sets, gives back the unused MSGID block, frees
// duplicates nobody gave back).
void UserServiceStop();
void ScannerServiceStop();
void ArchiverServiceStop();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SERVICES_SERVICES_STATE_H_
