// The message areas of the configuration: Area blocks with `Type Jam`, `Type Squish` or `Type Msg`.
// An Area block with `Type Passthrough` holds no messages either: its echomail goes on to its links
// and is stored nowhere.
#ifndef TRELVANE_KERNEL_MSGBASE_AREA_CONFIG_H_
#define TRELVANE_KERNEL_MSGBASE_AREA_CONFIG_H_

#include <string>
#include <string_view>
#include <vector>

#include "kernel/config.h"
#include "kernel/msgbase/message_base.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

struct MessageArea {
  std::string tag;
  BaseType type = BaseType::kJam;
  std::string path;  // resolved against the configuration folder
  bool netmail = false;
  bool decode = false;  // the area has a Decode key: files carried as UUE are decoded
  TvHandle block = 0;

  // The tag its messages carry in records: NETMAIL for the netmail area.
  std::string record_tag() const { return netmail ? "NETMAIL" : tag; }
};

// The area of one Area block; false (nothing logged) when the block holds no messages.
bool MessageAreaOf(TvHandle block, MessageArea* out);

// Every Area block that holds messages, in file order. An area whose Type is not Jam, Squish or
// Msg, or that lacks a Path, is left out with a log line ("kernel.area.bad").
std::vector<MessageArea> MessageAreas();
// The areas of the Area blocks named by `tags`, in that order, for a command given area names: a
// name no Area block has ("scan.no.area") or whose block holds no messages
// ("scan.not.message.area") is logged and left out, and makes the answer false.
bool AreasByTag(const std::vector<std::string>& tags, std::vector<MessageArea>* out);
// The area with that tag (case-insensitive), or nullptr.
const MessageArea* FindMessageArea(const std::vector<MessageArea>& areas, std::string_view tag);
// The first netmail area, or nullptr.
const MessageArea* NetmailArea(const std::vector<MessageArea>& areas);

// `Type Passthrough` (any case).
bool IsPassthroughType(std::string_view type);
// The Area block of the passthrough area with that tag (any case), or nullptr. The block belongs
// to the configuration.
const ConfigBlock* FindPassthroughArea(std::string_view tag);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_AREA_CONFIG_H_
