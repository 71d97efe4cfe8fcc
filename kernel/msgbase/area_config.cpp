#include "kernel/msgbase/area_config.h"

#include "kernel/config.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

bool IsYes(const std::string& v) {
  std::string u = UpperText(TrimBlanks(v));
  return u == "YES" || u == "TRUE" || u == "ON" || u == "1";
}

}  // namespace

std::vector<MessageArea> MessageAreas() {
  std::vector<MessageArea> areas;
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    std::optional<std::string> type = BlockValue(*b, "Type");
    if (!type.has_value()) continue;  // a file area: holds no messages
    MessageArea a;
    a.tag = b->name;
    a.block = b->handle;
    std::string t = UpperText(TrimBlanks(*type));
    if (t == "JAM") {
      a.type = BaseType::kJam;
    } else if (t == "MSG") {
      a.type = BaseType::kMsg;
    } else {
      k::Log("kernel.area.bad", {b->name, "Type " + *type});
      continue;
    }
    std::optional<std::string> path = BlockValue(*b, "Path");
    if (!path.has_value() || TrimBlanks(*path).empty()) {
      k::Log("kernel.area.bad", {b->name, "no Path"});
      continue;
    }
    a.path = ResolvePath(TrimBlanks(*path));
    std::optional<std::string> net = BlockValue(*b, "Netmail");
    a.netmail = net.has_value() && IsYes(*net);
    areas.push_back(std::move(a));
  }
  return areas;
}

const MessageArea* FindMessageArea(const std::vector<MessageArea>& areas, std::string_view tag) {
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

}  // namespace tv::kernel
