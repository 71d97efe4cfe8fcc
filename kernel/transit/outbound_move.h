// Moving what a run gathered for the links into the mailer's outbound.
//
// During import and export the packets for each link gather in GatherFolderOf(link) (links.h):
//   HHHHHHHH.pkt  a finished echomail packet for the link (goes into its ARCmail bundle with the
//                 link's Packer, or is listed unpacked in its flow file)
//   HHHHHHHH.Xut  a finished netmail packet for the link, X the flavour letter (o c h d i); its
//                 messages go into the link's netmail packet of that flavour in the outbound
//   *.tmp         a packet still being written; never moved (a run that was killed leaves it
//                 behind; the next import removes it, since its inbound packet is tossed again)
// A finished file is on the disk (fsync'd, renamed, folder synced) before the inbound packet it
// came from is removed.
#ifndef TRELVANE_KERNEL_TRANSIT_OUTBOUND_MOVE_H_
#define TRELVANE_KERNEL_TRANSIT_OUTBOUND_MOVE_H_

namespace tv::kernel {

// Moves every finished file of every gathering folder into the outbound, link by link, each under
// the link's busy flag; a link the mailer holds keeps its files for the next run. Answers an exit
// code: 0, or 73/74 when the outbound could not be written (the mail stays gathered).
int MoveGatheredMail();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_OUTBOUND_MOVE_H_
