/*
 * Builds MessageArea values from the configuration's Area blocks and finds areas among them.
 * MessageAreaOf maps a block's Type (blanks trimmed, any case) to a base type and copies its name,
 * resolved path and Netmail and Decode keys. MessageAreas runs it over every Area block once
 * NodeLinkState has added new ones. It skips file and passthrough areas without a word and logs
 * the other rejects. The Find functions compare tags with case folded.
 */
#include "kernel/msgbase/area_config.h"

#include "kernel/config.h"
#include "kernel/kernel_text.h"
#include "kernel/transit/link_state.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

// An unknown Type returns false before *out is touched, so the caller's value stays as it was.
bool MessageAreaOf(TvHandle block, MessageArea* out) {
  std::string type = UpperText(TrimBlanks(k::CfgBlockString(block, "Type")));
  if (type == "JAM") {
    out->type = BaseType::kJam;
  } else if (type == "MSG") {
    out->type = BaseType::kMsg;
  } else if (type == "SQUISH") {
    out->type = BaseType::kSquish;
  } else {
    return false;
  }
  out->block = block;
  out->tag = k::CfgBlockString(block, "Name");
  out->path = ResolvePath(TrimBlanks(k::CfgBlockString(block, "Path")));
  out->netmail = k::CfgAreaBool(block, "Netmail");
  // Any non-blank value counts, so "Decode No" still turns decoding on.
  out->decode = !TrimBlanks(k::CfgBlockString(block, "Decode")).empty();
  return true;
}

std::vector<MessageArea> MessageAreas() {
  // This must come before BlocksOfKind so that those new blocks are walked too.
  NodeLinkState();  // adds the areas created on first mail to the configuration
  std::vector<MessageArea> areas;
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    std::optional<std::string> type = BlockValue(*b, "Type");
    if (!type.has_value()) continue;  // a file area: holds no messages
    if (IsPassthroughType(*type)) continue;
    MessageArea a;
    if (!MessageAreaOf(b->handle, &a)) {
      k::Log("kernel.area.bad", {b->name, "Type " + *type});
      continue;
    }
    // AreasByTag does not make this check.
    if (a.path.empty()) {
      k::Log("kernel.area.bad", {b->name, "no Path"});
      continue;
    }
    areas.push_back(std::move(a));
  }
  return areas;
}

// It goes on after a bad tag so that every one is logged, appending the good areas to *out without
// clearing it.
bool AreasByTag(const std::vector<std::string>& tags, std::vector<MessageArea>* out) {
  bool ok = true;
  for (const std::string& tag : tags) {
    MessageArea area;
    TvHandle block = k::CfgFindArea(tag);
    if (block == 0) {
      k::Log("scan.no.area", {tag});
      ok = false;
    } else if (!MessageAreaOf(block, &area)) {
      k::Log("scan.not.message.area", {tag});
      ok = false;
    } else {
      out->push_back(area);
    }
  }
  return ok;
}

const MessageArea* FindMessageArea(const std::vector<MessageArea>& areas, std::string_view tag) {
  // The wanted tag is trimmed but area tags are only upper-cased, and with duplicate tags the
  // first area wins.
  std::string want = UpperText(TrimBlanks(tag));
  for (const MessageArea& a : areas)
    if (UpperText(a.tag) == want) return &a;
  return nullptr;
}

const MessageArea* NetmailArea(const std::vector<MessageArea>& areas) {
  for (const MessageArea& a : areas)
    if (a.netmail) return &a;
  return nullptr;
}

bool IsPassthroughType(std::string_view type) {
  return SameFolded(TrimText(type), "Passthrough");
}

// A block without a Type reads as "", so it never counts as passthrough.
const ConfigBlock* FindPassthroughArea(std::string_view tag) {
  std::string want = TrimText(tag);
  for (const ConfigBlock* b : BlocksOfKind("Area"))
    if (SameFolded(b->name, want) && IsPassthroughType(BlockValue(*b, "Type").value_or("")))
      return b;
  return nullptr;
}

}  // namespace tv::kernel
