// Messages of an area sent again to one link, as AreaFix %RESCAN asks: the newest messages of the
// area's base go into the link's gathered packets the way forwarding writes echomail, so that the
// move at the end of the run puts them into the outbound. The base is only read: nothing in it is
// marked.
#ifndef TRELVANE_KERNEL_AREAFIX_RESCAN_H_
#define TRELVANE_KERNEL_AREAFIX_RESCAN_H_

#include <cstddef>
#include <string>

#include "kernel/config.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/transit/echo_forward.h"
#include "kernel/transit/links.h"
#include "kernel/transit/outgoing_packets.h"

namespace tv::kernel {

// Messages a rescan sends when the request names no number, and the most one rescan sends.
inline constexpr size_t kRescanDefault = 50;
inline constexpr size_t kRescanMax = 10000;

class Rescanner {
 public:
  struct Result {
    bool ok = true;
    bool write_failed = false;  // the packets are unusable: nothing more can be written
    size_t sent = 0;
    std::string error;  // when !ok
  };

  // Writes the newest `count` messages of `area` (an echo area with a base) for `link`, oldest
  // first. Messages written here and not yet exported (Local without Sent) are left out: the
  // next export sends them to every link. Each copy carries ^ARESCANNED with our address after
  // the AREA line. A base that was never written holds nothing and is not created.
  Result Area(const ConfigBlock& area, const LinkInfo& link, size_t count);

  // Makes the packets final (synced, renamed), so that the move takes them.
  BaseStatus Finish() { return out_.Finish(); }

 private:
  OutgoingPackets out_;
  EchoForwarder forwarder_{&out_};
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_AREAFIX_RESCAN_H_
