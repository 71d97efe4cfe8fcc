// The packet layout lives in the framework, shared with postor's writer; kernel code that still
// names it tv::kernel::pkt finds the same names through here.
#ifndef TRELVANE_KERNEL_PACKET_PACKET_FORMAT_H_
#define TRELVANE_KERNEL_PACKET_PACKET_FORMAT_H_

#include "trelvane/packet_format.h"

namespace tv::kernel::pkt {
using namespace ::tv::pkt;  // NOLINT(build/namespaces)
}  // namespace tv::kernel::pkt

#endif  // TRELVANE_KERNEL_PACKET_PACKET_FORMAT_H_
