// Joining a link's gathered echomail packets before they go into its bundle: an import gathers a
// packet per link for every few inbound packets, and an archiver run per packet (each rewriting
// the bundle) would cost far more than the mail itself. The packets of a link are joined into as
// few packets as its Packet.Size allows, so that one archiver run adds them all.
//
// A join is safe at any moment of a kill: the joined packet is written as HHHHHHHH.tmp and synced;
// then a journal (`join.journal`: the joined packet's name, then the names it replaces, a line
// each) is made durable; then the joined packet gets its name and the packets it replaces go, and
// the journal last. A journal found later is finished: when its joined packet has its name the
// packets it lists go, else the journal and the half-written packet go and nothing was joined.
#ifndef TRELVANE_KERNEL_TRANSIT_PACKET_JOIN_H_
#define TRELVANE_KERNEL_TRANSIT_PACKET_JOIN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tv::kernel {

// Finishes a join a killed run left in the gathering folder `gather`.
void FinishPacketJoin(const std::string& gather);

// Joins the packets `names` (file names in `gather`, in the order their mail should go) into
// packets of at most `limit` bytes each (0: no limit); answers the names to bundle now, in order.
// A packet that cannot be read as a whole packet, or a join that fails, leaves the packets as
// they were (logged): they are bundled one by one, as without joining.
std::vector<std::string> JoinPackets(const std::string& gather,
                                     const std::vector<std::string>& names, uint64_t limit);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_PACKET_JOIN_H_
