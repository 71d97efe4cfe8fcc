// Passing an echomail message on to the other links of its area: who gets it (the area's links
// but the sender and those already in its SEEN-BY), what SEEN-BY and PATH it carries then, and
// its copy in each recipient's packet.
#ifndef TRELVANE_KERNEL_TRANSIT_ECHO_FORWARD_H_
#define TRELVANE_KERNEL_TRANSIT_ECHO_FORWARD_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/transit/outgoing_packets.h"
#include "kernel/transit/seenby.h"
#include "trelvane/address.h"

namespace tv::kernel {

enum class ForwardResult { kForwarded, kNoRecipient, kLoop, kFailed };

class EchoForwarder {
 public:
  // `out` belongs to the caller and outlives the forwarder.
  explicit EchoForwarder(OutgoingPackets* out) : out_(out) {}

  // Forwards one message of `area` as it arrived (`lines`: its text, the AREA line first).
  // `sender`: the link it came from; nullptr for our own mail, which goes to every link of the
  // area and is never taken for a loop. kLoop: its PATH already names one of our addresses, and
  // it goes nowhere. kFailed: a packet could not be written (*error says why).
  //
  // `sender_proven`: the sender's packet carried the password of its Link. A point's tosser
  // writes its boss's 2D address into SEEN-BY and PATH, so mail from a proven point of ours
  // whose PATH ends with our address is no loop (our address is not added again); anywhere else
  // in PATH, or last in anyone else's, it is.
  //
  // SEEN-BY is 2D and means something only in the zone it was written in: the sender's (ours for
  // our own mail). A link of another zone is never matched against it, and gets a fresh one.
  ForwardResult Forward(const ConfigBlock& area, const FtnAddress* sender,
                        const PackedFields& fields, const std::vector<std::string>& lines,
                        std::string* error, bool sender_proven = false);

  // Writes one message of `area` (`lines`: its text, the AREA line first) for `link` alone, as
  // a forwarded copy: SEEN-BY and PATH get our address and the link's, whatever the SEEN-BY
  // names already (a link that asks for mail again gets it). kFailed as for Forward.
  ForwardResult ForwardTo(const ConfigBlock& area, const LinkInfo& link, const PackedFields& fields,
                          const std::vector<std::string>& lines, std::string* error);

  // The address we put into SEEN-BY and PATH of an area: ours in the zone of its first link.
  static FtnAddress AreaAka(const std::vector<FtnAddress>& links);

  // Whether the area has a link besides `sender` (nullptr: any link at all); a cheap test before
  // a message is taken apart for Forward.
  bool HasOtherLinks(const ConfigBlock& area, const FtnAddress* sender);

  // AreaLinks of the area, read once a run.
  const std::vector<FtnAddress>& LinksOf(const ConfigBlock& area);

 private:
  // The copies for `recipients` (links of the area, none of them ours) with SEEN-BY and PATH.
  // `seen_by_zone`: the zone the SEEN-BY of `control` was written in.
  ForwardResult WriteCopies(const std::vector<FtnAddress>& area_links, const EchoControl& control,
                            int32_t seen_by_zone, const PackedFields& fields,
                            const std::vector<std::string>& lines,
                            const std::vector<const LinkInfo*>& recipients, std::string* error);

  OutgoingPackets* out_;
  // The links of the area a message may go to, whatever its sender and SEEN-BY: configured links,
  // not paused, not ours; read once a run (a link without its Link block is logged then).
  const std::vector<const LinkInfo*>& CandidatesOf(const ConfigBlock& area);

  std::map<const ConfigBlock*, std::vector<FtnAddress>> links_;  // AreaLinks, read once a run
  std::map<const ConfigBlock*, std::vector<const LinkInfo*>> candidates_;
};

// True when the first `count` entries of `path` name one of our node addresses (2D).
bool PathHoldsUs(const NetNodeList& path, size_t count);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_ECHO_FORWARD_H_
