/*
 * Forward splits the control lines off a message, refuses it when its PATH already names one of
 * our node addresses, and then drops the sender and any link its SEEN-BY names from the area's
 * cached candidates. WriteCopies groups what is left by zone, builds SEEN-BY and PATH once for
 * each zone, and passes one packed body with one head per link to OutgoingPackets. The area's
 * links and candidates are cached by the ConfigBlock's address, so a later change to an area's
 * links is not seen by the same forwarder.
 */
#include "kernel/transit/echo_forward.h"

#include <algorithm>

#include "kernel/transit/link_state.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

// Keeps only net and node, narrowed to 16 bits; zone and point are dropped.
NetNode TwoD(const FtnAddress& a) {
  return {static_cast<uint16_t>(a.net), static_cast<uint16_t>(a.node)};
}

}  // namespace

bool PathHoldsUs(const NetNodeList& path, size_t count) {
  // A count past the end of the list checks the whole list. Only our point-0 addresses are looked
  // for, since a 2D list cannot name a point.
  count = std::min(count, path.size());
  for (const FtnAddress& a : OurAddresses())
    if (a.point == 0 && std::find(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(count),
                                  TwoD(a)) != path.begin() + static_cast<std::ptrdiff_t>(count))
      return true;
  return false;
}

FtnAddress EchoForwarder::AreaAka(const std::vector<FtnAddress>& links) {
  if (!links.empty()) return OurAkaFor(links.front());
  const std::vector<FtnAddress>& ours = OurAddresses();
  // With no links the area uses our first address, or a default address when we have none.
  return ours.empty() ? FtnAddress{} : ours.front();
}

const std::vector<FtnAddress>& EchoForwarder::LinksOf(const ConfigBlock& area) {
  auto it = links_.find(&area);
  // std::map nodes do not move, so the returned reference stays valid after later areas are added.
  if (it == links_.end()) it = links_.emplace(&area, AreaLinks(area)).first;
  return it->second;
}

bool EchoForwarder::HasOtherLinks(const ConfigBlock& area, const FtnAddress* sender) {
  // Counts every configured link, including paused ones and our own, so this can be true when
  // Forward then finds no recipient.
  for (const FtnAddress& a : LinksOf(area))
    if (sender == nullptr || !(a == *sender)) return true;
  return false;
}

ForwardResult EchoForwarder::Forward(const ConfigBlock& area, const FtnAddress* sender,
                                     const PackedFields& fields,
                                     const std::vector<std::string>& lines, std::string* error,
                                     bool sender_proven) {
  EchoControl control = SplitEchoControl(lines);
  if (sender != nullptr) {
    size_t looked_at = control.path.size();
    FtnAddress boss = *sender;
    boss.point = 0;
    // For example, we are 2:5020/100 and our proven point 2:5020/100.7 sends a PATH of "5020/50
    // 5020/100". Only "5020/50" is checked, so this is no loop. A 5020/100 earlier in the PATH is
    // still a loop.
    if (sender_proven && sender->point != 0 && IsOurAddress(boss) && looked_at > 0 &&
        control.path.back() == TwoD(boss))
      --looked_at;  // our point wrote our address for us
    if (PathHoldsUs(control.path, looked_at)) return ForwardResult::kLoop;
  }
  const int32_t seen_by_zone =
      sender != nullptr && sender->zone != 0 ? sender->zone : AreaAka(LinksOf(area)).zone;
  std::vector<const LinkInfo*> recipients;
  for (const LinkInfo* link : CandidatesOf(area)) {
    const FtnAddress& a = link->address;
    // With a null sender both tests are skipped, so our own mail goes to every candidate.
    if (sender != nullptr && a == *sender) continue;
    // 2D lists cannot name points: a point is never taken for one that saw the message. Nor
    // can they name zones: only a link of the SEEN-BY's own zone is looked up in it.
    if (sender != nullptr && a.point == 0 && a.zone == seen_by_zone &&
        Contains(control.seen_by, TwoD(a)))
      continue;
    recipients.push_back(link);
  }
  if (recipients.empty()) return ForwardResult::kNoRecipient;
  return WriteCopies(LinksOf(area), control, seen_by_zone, fields, lines, recipients, error);
}

const std::vector<const LinkInfo*>& EchoForwarder::CandidatesOf(const ConfigBlock& area) {
  auto it = candidates_.find(&area);
  // The first call of the run fixes the list, including which links are paused.
  if (it != candidates_.end()) return it->second;
  std::vector<const LinkInfo*> out;
  for (const FtnAddress& a : LinksOf(area)) {
    if (IsOurAddress(a) || IsPaused(a)) continue;  // a paused link gets nothing until it resumes
    const LinkInfo* link = FindLink(a);
    if (link == nullptr) {
      k::Log("forward.link.missing", {area.name, Addr2Str(a)});
      continue;
    }
    out.push_back(link);
  }
  return candidates_.emplace(&area, std::move(out)).first->second;
}

ForwardResult EchoForwarder::ForwardTo(const ConfigBlock& area, const LinkInfo& link,
                                       const PackedFields& fields,
                                       const std::vector<std::string>& lines, std::string* error) {
  const std::vector<FtnAddress>& area_links = LinksOf(area);
  // Neither loop nor SEEN-BY is checked. The old SEEN-BY is kept only when the link is in the area
  // AKA's zone.
  return WriteCopies(area_links, SplitEchoControl(lines), AreaAka(area_links).zone, fields, lines,
                     {&link}, error);
}

ForwardResult EchoForwarder::WriteCopies(const std::vector<FtnAddress>& area_links,
                                         const EchoControl& control, int32_t seen_by_zone,
                                         const PackedFields& fields,
                                         const std::vector<std::string>& lines,
                                         const std::vector<const LinkInfo*>& recipients,
                                         std::string* error) {
  // SEEN-BY is 2D: the links of the zone it was written in get the list the message came with;
  // a link in another zone gets a fresh one (our address and the recipients in its zone), since
  // net/node numbers of one zone say nothing in another. PATH travels whole.
  FtnAddress aka = AreaAka(area_links);
  std::map<int32_t, std::vector<const LinkInfo*>> by_zone;
  // The map runs in ascending zone order. A failure returns after the earlier zones' copies were
  // already given to out_.
  for (const LinkInfo* link : recipients) by_zone[link->address.zone].push_back(link);
  std::vector<std::string> tail;
  for (const auto& [zone, group] : by_zone) {
    FtnAddress our = zone == aka.zone ? aka : OurAkaFor(group.front()->address);
    NetNodeList seen_by;
    // The other zones start from an empty list.
    if (zone == seen_by_zone) seen_by = control.seen_by;
    // An AKA that is a point adds itself to neither SEEN-BY nor PATH.
    if (our.point == 0) seen_by.push_back(TwoD(our));
    for (const LinkInfo* link : group)
      if (link->address.point == 0) seen_by.push_back(TwoD(link->address));
    SortUnique(&seen_by);
    NetNodeList path = control.path;
    // When the PATH already ends with us, as with a proven point's mail, we are not added again.
    if (our.point == 0 && (path.empty() || !(path.back() == TwoD(our)))) path.push_back(TwoD(our));
    // This is reset for each zone, so one zone's lines never carry into the next.
    tail = control.tail_kludges;
    for (std::string& l : FormatNetNodeLines(kSeenByTag, seen_by)) tail.push_back(std::move(l));
    for (std::string& l : FormatNetNodeLines(kPathTag, path)) tail.push_back(std::move(l));
    std::string packed = PackedMessageTail(fields, lines, control.body_end, &tail);
    std::vector<std::string> heads;
    for (const LinkInfo* link : group)
      heads.push_back(PackedMessageHead(OurAkaFor(link->address), link->address, fields.attributes,
                                        fields.cost));
    if (!out_->AddEcho(group, heads, packed, error)) return ForwardResult::kFailed;
  }
  return ForwardResult::kForwarded;
}

}  // namespace tv::kernel
