// The JAM implementation of MessageBase. Writes hold the JAM lock (an fcntl write lock on byte 0
// of the .jhr, length 1, waited for up to 10 seconds) and are ordered so that a crash at any moment
// leaves every message as before or as after: text and header are appended (and synced) first, the
// index record is the commit point, the old header is marked deleted last.
#ifndef TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_
#define TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_

#include <memory>
#include <string>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

std::unique_ptr<MessageBase> OpenJamBase(const std::string& path, BaseStatus* status);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_
