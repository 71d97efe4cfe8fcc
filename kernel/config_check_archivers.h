// `check` on the Archiver blocks the import needs: a bundle in an inbound is unpacked only with
// the Archiver whose Signature it carries, so an Archiver without one stops the mail it packs.
#ifndef TRELVANE_KERNEL_CONFIG_CHECK_ARCHIVERS_H_
#define TRELVANE_KERNEL_CONFIG_CHECK_ARCHIVERS_H_

#include <vector>

#include "kernel/config_check.h"

namespace tv::kernel {

// An error for each Archiver without Signature that a link's Packer names (that link's bundles
// would be set aside as .bad); a warning for each other Archiver without Signature that has an
// ExtractAll (bundles it packs would be set aside too).
std::vector<ConfigFinding> CheckArchiverSignatures();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_CHECK_ARCHIVERS_H_
