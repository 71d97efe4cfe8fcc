#include "kernel/config.h"
#include "kernel/services/builtin_services.h"
#include "kernel/services/services_state.h"

namespace tv::kernel {

// The services build their state lazily on first use, so starting needs nothing yet; stopping
// drops it so that the next run starts clean.
void ServicesStart() {}

void ServicesStop() {
  ScannerServiceStop();
  UserServiceStop();
  ArchiverServiceStop();
}

}  // namespace tv::kernel
