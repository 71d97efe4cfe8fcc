// Weak stand-ins for the built-in services; the services module's own definitions replace them.
#include "kernel/services/builtin_services.h"

namespace tv::kernel {

__attribute__((weak)) int32_t UserService(uint32_t /*code*/, uintptr_t /*data*/) {
  return 0;
}
__attribute__((weak)) int32_t ScannerService(uint32_t /*code*/, uintptr_t /*data*/) {
  return 0;
}
__attribute__((weak)) int32_t ArchiverService(uint32_t /*code*/, uintptr_t /*data*/) {
  return 0;
}
__attribute__((weak)) void ServicesStart() {}
__attribute__((weak)) void ServicesStop() {}

}  // namespace tv::kernel
