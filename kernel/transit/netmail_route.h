// Netmail that passes through this node: the link it goes to, the flavour of its packet and the
// Via line it gets on the way.
#ifndef TRELVANE_KERNEL_TRANSIT_NETMAIL_ROUTE_H_
#define TRELVANE_KERNEL_TRANSIT_NETMAIL_ROUTE_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/transit/links.h"
#include "trelvane/address.h"

namespace tv::kernel {

// The Link the Route rules send mail for `destination` to; nullptr when no rule matches or the
// rule names no configured Link (*via then holds what the rule named, if any).
const LinkInfo* NetmailLink(const FtnAddress& destination, FtnAddress* via);

// The flavour letter of a netmail packet we send ourselves: Crash or Hold of the message, else
// the link's netmail flavour. Mail in transit takes the link's alone (TransitNetmailLetter): the
// Crash or Hold a remote sender set is not ours to honour.
char NetmailLetterFor(const LinkInfo& link, uint32_t attributes);
char TransitNetmailLetter(const LinkInfo& link);

// Whether netmail in transit carries a Via line of one of our addresses: it passed here before,
// and routing it again would send it round in a loop. Any number of lines, read once.
bool CarriesOurVia(const std::vector<std::string>& lines);

// "^AVia Z:N/F[.P] @YYYYMMDD.HHMMSS.UTC trelvane X.Y.Z" for the time `now` (UTC).
std::string ViaLine(const FtnAddress& our_aka, time_t now);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_NETMAIL_ROUTE_H_
