// Reply chains from MSGID and REPLY, written into the bases' reply links (JAM: ReplyTo, Reply1st,
// ReplyNext; *.MSG: ReplyTo and NextReply; Squish: replyto and the list replies[9], by UMSGID).
// A run handles only the messages that arrived since the last one (the area's ReplyIndex says
// which and where their parents are), so its cost is that of the new mail whatever the size of
// the area.
//
// For each new message, in number order:
//   1. its links are cleared (a run cut short may have set some; they are set again below);
//   2. the replies waiting for its MSGID are put under it, oldest first (replies that arrived
//      before the message they answer);
//   3. its REPLY is looked up: the first message that holds that MSGID (read back and compared,
//      never taken on the hash alone) becomes its parent, unless the parent's own chain of
//      parents leads back to it (A answers B answers A), which is logged and left unlinked; no
//      parent known: it waits for one.
// A reply goes to the end of its parent's chain (Squish: of its list, while it has room). Links
// are followed only while each message named still holds what it should (it exists and answers
// that parent): a chain through a purged or renumbered message is cut there and the new reply
// takes the place of what is gone.
// Every walk is bounded, so damaged links written by other software never make a run hang.
#ifndef TRELVANE_KERNEL_LINK_REPLY_LINKER_H_
#define TRELVANE_KERNEL_LINK_REPLY_LINKER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/msgbase/area_config.h"

namespace tv::kernel {

// Links the named areas (all message areas when `areas` is empty): the exit code of the run
// (0; 74 when a base could not be read or written; 75 when one was locked by another program).
// `full`: every message of the areas is linked anew, as on the first run.
int LinkAreas(const std::vector<MessageArea>& areas, bool full);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_LINK_REPLY_LINKER_H_
