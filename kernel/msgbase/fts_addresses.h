// Addresses of a message taken from its FidoNet text: netmail from INTL, FMPT and TOPT (with the
// packed header's net/node as the fallback), echomail from the origin line or the MSGID.
#ifndef TRELVANE_KERNEL_MSGBASE_FTS_ADDRESSES_H_
#define TRELVANE_KERNEL_MSGBASE_FTS_ADDRESSES_H_

#include <string>
#include <string_view>
#include <vector>

#include "trelvane/address.h"

namespace tv::kernel {

// Netmail: `from` and `to` arrive with what the header knows (net/node, maybe zone and point);
// INTL sets zones, nets and nodes, FMPT and TOPT the points.
void NetmailAddresses(const std::vector<std::string>& lines, FtnAddress* from, FtnAddress* to);
// Echomail: the address in the last parenthesis of the last " * Origin:" line, else the address
// of the MSGID; false when neither gives one.
bool EchomailOrigin(const std::vector<std::string>& lines, FtnAddress* from);
// The value of the first kludge with that keyword ("MSGID" for "\x01MSGID: ..."), "" when none.
std::string KludgeValue(const std::vector<std::string>& lines, std::string_view keyword);
// True for an "AREA:TAG" line (a 0x01 before it is accepted), with the trimmed tag in *tag when
// tag is not null.
bool AreaLineTag(std::string_view line, std::string* tag);
// The tag of a leading "AREA:" line (a 0x01 before it is accepted), trimmed; "" when none.
std::string AreaTagOf(const std::vector<std::string>& lines);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_FTS_ADDRESSES_H_
