// The sibling services USER, SCANNER and ARCHIVER, built into the kernel. The plug-in host routes
// srvExecute calls for these names here.
#ifndef TRELVANE_KERNEL_SERVICES_BUILTIN_SERVICES_H_
#define TRELVANE_KERNEL_SERVICES_BUILTIN_SERVICES_H_

#include <cstdint>

namespace tv::kernel {

int32_t UserService(uint32_t code, uintptr_t data);
int32_t ScannerService(uint32_t code, uintptr_t data);
int32_t ArchiverService(uint32_t code, uintptr_t data);

// Called once after the configuration is loaded and before any plug-in starts, and once at the
// end of the run after every plug-in has stopped.
void ServicesStart();
void ServicesStop();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SERVICES_BUILTIN_SERVICES_H_
