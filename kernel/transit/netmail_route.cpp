#include "kernel/transit/netmail_route.h"

#include <cstdio>

#include "kernel/kernel_state.h"
#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

const LinkInfo* NetmailLink(const FtnAddress& destination, FtnAddress* via) {
  std::optional<FtnAddress> route = RouteFor(destination);
  if (!route.has_value()) return nullptr;
  *via = *route;
  return FindLink(*route);
}

char NetmailLetterFor(const LinkInfo& link, uint32_t attributes) {
  if ((attributes & kAttrCrash) != 0) return NetmailLetter(Flavour::kCrash);
  if ((attributes & kAttrHold) != 0) return NetmailLetter(Flavour::kHold);
  return NetmailLetter(link.flavour);
}

std::string ViaLine(const FtnAddress& our_aka, time_t now) {
  struct tm t {};
  gmtime_r(&now, &t);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "@%04d%02d%02d.%02d%02d%02d.UTC", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string address =
      our_aka.point == 0 ? Addr2StrShort(our_aka) : Addr2Str(our_aka);  // no ".0" for a node
  // kKernelVersionText is "trelvane X.Y.Z": the program and its version.
  return std::string("\x01Via ") + address + " " + stamp + " " + kKernelVersionText;
}

}  // namespace tv::kernel
