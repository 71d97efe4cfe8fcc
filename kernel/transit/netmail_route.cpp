#include "kernel/transit/netmail_route.h"

#include <cstdio>

#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/msgbase/message_base.h"
#include "trelvane/text.h"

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
  return NetmailLetter(link.netmail_flavour);
}

char TransitNetmailLetter(const LinkInfo& link) {
  return NetmailLetter(link.netmail_flavour);
}

bool CarriesOurVia(const std::vector<std::string>& lines) {
  static const CharSet kBlanks(" \t");
  for (const std::string& line : lines) {
    if (line.size() < 5 || line[0] != '\x01' || !SameFolded(line.substr(1, 4), "Via ")) continue;
    // "^AVia ADDRESS @stamp program": the address comes first; a few older programs put their
    // name before it, so the second word is looked at as well.
    for (int i = 1; i <= 2; ++i) {
      FtnAddress a;
      if (ParseAddress(NthWord(i, line.substr(5), kBlanks), &a)) {
        if (IsOurAddress(a)) return true;
        break;
      }
    }
  }
  return false;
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
