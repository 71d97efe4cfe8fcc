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

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tv::kernel {

class LinkMover;
class PackJobs;
struct Gathered;
struct LinkInfo;

// The move of a whole run: while the run tosses, links that have gathered a good deal of echomail
// are packed already, by archivers on the processors our own process leaves free (PackAhead);
// the rest goes at the end (Finish, which is MoveGatheredMail). What PackAhead packs is finished
// gathered mail, on the disk, exactly what the end would have packed.
class OutboundPacker {
 public:
  explicit OutboundPacker(std::time_t now);
  ~OutboundPacker();
  OutboundPacker(const OutboundPacker&) = delete;
  OutboundPacker& operator=(const OutboundPacker&) = delete;

  // Never waits: looks for archivers that have ended, and now and then for a link with at least
  // kPackAheadBytes of gathered echomail to pack while a processor is free.
  void PackAhead();
  // Everything gathered goes out; the exit code counts the failures of PackAhead too.
  int Finish();

  static constexpr uint64_t kPackAheadBytes = 16u << 20;
  static constexpr std::chrono::milliseconds kLookEvery{250};

 private:
  void Begin(const std::string& folder, const LinkInfo& link, const Gathered& g);
  void Settle(const std::string& folder);
  void StartWaiting();
  void Collect(bool block);

  std::time_t now_;
  std::string root_;
  std::unique_ptr<PackJobs> jobs_;
  std::map<std::string, std::unique_ptr<LinkMover>> movers_;  // by gathering folder
  std::map<int, std::string> packing_;                        // job number -> folder
  std::set<std::string> busy_;  // folders whose link the mailer held during this run
  std::chrono::steady_clock::time_point next_look_{};
  int result_ = 0;
};

// Moves every finished file of every gathering folder into the outbound, link by link, each under
// the link's busy flag; a link the mailer holds keeps its files for the next run. Answers an exit
// code: 0, or 73/74 when the outbound could not be written (the mail stays gathered).
int MoveGatheredMail();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_OUTBOUND_MOVE_H_
