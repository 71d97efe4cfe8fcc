// Netmail that passes through this node: the link it goes to, the flavour of its packet and the
// Via line it gets on the way.
#ifndef TRELVANE_KERNEL_TRANSIT_NETMAIL_ROUTE_H_
#define TRELVANE_KERNEL_TRANSIT_NETMAIL_ROUTE_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "kernel/transit/links.h"
#include "trelvane/address.h"

namespace tv::kernel {

// The Link the Route rules send mail for `destination` to; nullptr when no rule matches or the
// rule names no configured Link (*via then holds what the rule named, if any).
const LinkInfo* NetmailLink(const FtnAddress& destination, FtnAddress* via);

// The flavour letter of the netmail packet: Crash or Hold of the message, else the link's.
char NetmailLetterFor(const LinkInfo& link, uint32_t attributes);

// "^AVia Z:N/F[.P] @YYYYMMDD.HHMMSS.UTC trelvane X.Y.Z" for the time `now` (UTC).
std::string ViaLine(const FtnAddress& our_aka, time_t now);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_NETMAIL_ROUTE_H_
