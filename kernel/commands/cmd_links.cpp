// `links`: the effective table of areas and their links, as import and export use it: the
// configuration's `Links` with what AreaFix and auto-creation changed, who set each entry, and
// the paused links marked. One block per area:
//
//   SU.LINUX                       created from AutoCreate.Template by 2:5020/1.0
//     2:5020/1.0        autocreate
//     2:5020/2.0        areafix     paused
#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/transit/link_state.h"
#include "kernel/transit/links.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {
// A column: the text padded to `width`, then a blank.
std::string Pad(std::string_view text, size_t width) {
  return PadRightTo(text, ' ', width) + " ";
}
}  // namespace

int CmdLinks(const CommandArgs& /*args*/) {
  const LinkState& state = NodeLinkState();
  for (const ConfigBlock* area : BlocksOfKind("Area")) {
    std::string head = OneLineText(area->name);
    if (const CreatedArea* c = state.FindCreated(area->name)) {
      std::string by;
      if (const std::vector<AddedLink>* added = state.Added(area->name)) {
        for (const AddedLink& l : *added)
          if (l.source == LinkSource::kAutoCreate && by.empty()) by = " by " + Addr2Str(l.address);
      }
      head = Pad(head, 30) + "created from " + OneLineText(c->template_name) + by;
    }
    // A passthrough area stores nothing: its links are all it has.
    if (IsPassthroughType(BlockValue(*area, "Type").value_or("")))
      head = state.FindCreated(area->name) != nullptr ? head + ", passthrough"
                                                      : Pad(head, 30) + "passthrough";
    ConsoleWrite(head, true);
    for (const EffectiveLink& e : EffectiveAreaLinks(*area)) {
      std::string address = Addr2Str(e.address);
      const char* source = LinkSourceName(e.source);
      ConsoleWrite("  " + Pad(address, 17) + (e.paused ? Pad(source, 11) + "paused" : source),
                   true);
      LogWrite("links.entry", {area->name, address, source, e.paused ? "paused" : ""});
    }
  }
  for (const PendingRequest& p : state.pending())
    ConsoleWrite(Pad(OneLineText(p.tag), 30) + "requested from " + Addr2Str(p.uplink) + " for " +
                     Addr2Str(p.requester),
                 true);
  return kExitOk;
}

}  // namespace tv::kernel
