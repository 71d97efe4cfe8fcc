// Links that manage themselves: areas created when a link sends their first message, and the
// AreaFix / FileFix robot that answers subscription requests sent by netmail. Both record what
// they change in the node's link state (kernel/transit/link_state.h), never in the configuration.
//
//   AutoCreate          No          # global default: may echomail of an unknown tag create it?
//   Areafix.Uplink      2:5020/1    # where requests for areas we do not carry are forwarded
//   Link 2:5020/2
//     Areafix.Password  afx         # the subject of its requests
//     Areafix.AllowPwd  Yes         # it may change that password with %PWD
//     AutoCreate        Yes         # its echomail may create areas (overrides the global key)
//     AutoCreate.Template Block.Name  # another template than AutoCreate.Template
//   End
//   Block AutoCreate.Template       # how a created area looks; @tag is the lower-cased tag
//     Type Jam
//     Path /var/spool/ftn/jam/@tag
//     Vivu.Extended Yes             # any other key is copied into the area
//   End
#ifndef TRELVANE_KERNEL_AREAFIX_AREAFIX_H_
#define TRELVANE_KERNEL_AREAFIX_AREAFIX_H_

#include <string>
#include <string_view>
#include <vector>

#include "kernel/msgbase/area_config.h"
#include "trelvane/address.h"

namespace tv::kernel {

// Whether an area tag may become part of a path: 1 to 60 bytes, no blank, no control byte, no
// '/', no "..", not ".". *why names the first rule it breaks.
bool IsPlainAreaTag(std::string_view tag, std::string* why);

// Creates the area `tag` for echomail that `sender` sent, when the sender may create areas
// (its `AutoCreate`, else the global one, or a request we forwarded to it for that tag): the
// area is made from the template, recorded in the link state with the sender as its link (and
// the links whose forwarded requests waited for it), added to the configuration's areas and
// logged ("areafix.area.created": tag, sender). False with *why when nothing was created.
bool AutoCreateArea(const std::string& tag, const FtnAddress& sender, std::string* why);

// For the tosser: AutoCreateArea, and on success the new area appended to `areas` (the
// tosser's list); answers the new area there, or nullptr.
const MessageArea* AutoCreateForToss(const std::string& tag, const FtnAddress& sender,
                                     std::vector<MessageArea>* areas);

// Handles the requests to the robot in the netmail area that were not handled yet: each gets
// one reply, posted through POSTOR into LocalInbound, and is then marked Received in its base.
// Answers how many requests were answered.
int ProcessAreafixRequests();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_AREAFIX_AREAFIX_H_
