// Areas created on first mail: echomail of a tag we do not carry, from a link that may create
// areas, makes the area from a template instead of going to BadArea.
#include <ctime>

#include "kernel/areafix/areafix.h"
#include "kernel/config.h"
#include "kernel/kernel_text.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/transit/link_state.h"
#include "kernel/transit/links.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

constexpr size_t kMaxTagLength = 60;
constexpr char kDefaultTemplate[] = "AutoCreate.Template";
// The folder of the state folder that holds the bases of the built-in template.
constexpr char kBuiltInBases[] = "bases";

// Lower case for the path: ASCII and the Cyrillic letters of code page 866.
std::string LowerTag(std::string_view tag) {
  std::string out(tag);
  for (char& ch : out) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'A' && c <= 'Z')
      c = static_cast<uint8_t>(c + 32);
    else if (c >= 0x80 && c <= 0x8F)
      c = static_cast<uint8_t>(c + 0x20);
    else if (c >= 0x90 && c <= 0x9F)
      c = static_cast<uint8_t>(c + 0x50);
    ch = static_cast<char>(c);
  }
  return out;
}

bool MayCreate(const LinkInfo& link) {
  if (auto own = BlockValue(*link.block, "AutoCreate")) return IsTrueText(TrimText(*own));
  return IsTrueText(TrimText(GlobalValue("AutoCreate").value_or("No")));
}

bool WaitedFor(const std::string& tag, const FtnAddress& sender) {
  for (const PendingRequest& p : NodeLinkState().pending())
    if (p.uplink == sender && SameFolded(p.tag, tag)) return true;
  return false;
}

const ConfigBlock* TemplateBlock(const std::string& name) {
  for (const ConfigBlock* b : BlocksOfKind("Block"))
    if (SameFolded(b->name, name)) return b;
  return nullptr;
}

}  // namespace

bool IsPlainAreaTag(std::string_view tag, std::string* why) {
  auto no = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (tag.empty()) return no("empty tag");
  if (tag.size() > kMaxTagLength) return no("longer than 60 characters");
  if (tag == ".") return no("a dot");
  if (tag.find("..") != std::string_view::npos) return no("holds ..");
  for (char ch : tag) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == '/') return no("holds /");
    if (c == ' ') return no("holds a blank");
    if (c < 0x20 || c == 0x7F) return no("holds a control byte");
  }
  return true;
}

bool AutoCreateArea(const std::string& tag, const FtnAddress& sender, std::string* why) {
  std::string reason;
  auto refuse = [&](std::string text, bool log) {
    if (log) k::Log("areafix.area.refused", {OneLineText(tag), Addr2Str(sender), text});
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  const LinkInfo* link = FindLink(sender);
  if (link == nullptr) return refuse("not a link", false);
  bool waited = WaitedFor(tag, sender);
  if (!waited && !MayCreate(*link)) return refuse("the link may not create areas", false);
  if (!IsPlainAreaTag(tag, &reason)) return refuse("tag " + reason, true);
  std::string template_name =
      TrimText(BlockValue(*link->block, "AutoCreate.Template").value_or(kDefaultTemplate));
  const ConfigBlock* templ = TemplateBlock(template_name);
  // Without a Block of the default name the built-in template is used: a Jam base in the state
  // folder. A template a link names must exist.
  bool built_in = templ == nullptr && SameFolded(template_name, kDefaultTemplate);
  if (templ == nullptr && !built_in) return refuse("no Block " + template_name, true);
  std::string type =
      built_in ? std::string("Jam") : TrimText(BlockValue(*templ, "Type").value_or(""));
  // A passthrough area (a hub carries most areas so) has no base and so no path.
  const bool passthrough = IsPassthroughType(type);
  if (!SameFolded(type, "Jam") && !SameFolded(type, "Msg") && !SameFolded(type, "Squish") &&
      !passthrough)
    return refuse(template_name + ": Type is not Jam, Squish, Msg or Passthrough", true);
  std::string path;
  if (!passthrough) {
    std::string pattern = built_in ? StateDirectory() + "/" + kBuiltInBases + "/@tag"
                                   : TrimText(BlockValue(*templ, "Path").value_or(""));
    if (UpperText(pattern).find("@TAG") == std::string::npos)
      return refuse(template_name + ": Path holds no @tag", true);
    path = ResolvePath(ReplaceAllText(pattern, "@tag", LowerTag(tag)));
  }
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    if (SameFolded(b->name, tag)) return refuse("an area of that name exists", true);
    if (!passthrough && ResolvePath(TrimText(BlockValue(*b, "Path").value_or(""))) == path)
      return refuse("area " + b->name + " has that path", true);
  }

  LinkState& state = NodeLinkState();
  CreatedArea area;
  area.tag = tag;
  area.type = passthrough                  ? kPassthroughType
              : SameFolded(type, "Jam")    ? "Jam"
              : SameFolded(type, "Squish") ? "Squish"
                                           : "Msg";
  area.path = path;
  area.template_name = built_in ? std::string(kDefaultTemplate) : templ->name;
  area.created = static_cast<int64_t>(std::time(nullptr));
  state.AddCreated(area);
  state.Link(tag, sender, LinkSource::kAutoCreate);
  std::vector<PendingRequest> waiting = state.TakePending(tag);
  for (const PendingRequest& p : waiting) state.Link(tag, p.requester, LinkSource::kAreafix);
  std::string error;
  if (!state.Save(&error)) {
    k::Log("linkstate.unwritable", {state.file(), error});
    state.Load();  // back to what the file holds
    return refuse("the link state cannot be written", false);
  }
  // The base's folder: a JAM base is created by its files, the folders above it are ours to make.
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) k::DirMake(path.substr(0, slash));
  if (AddCreatedAreaBlock(area) == nullptr) return refuse("an area of that name exists", true);
  k::Log("areafix.area.created", {tag, Addr2Str(sender), passthrough ? area.type : path});
  for (const PendingRequest& p : waiting)
    k::Log("areafix.pending.linked", {tag, Addr2Str(p.requester)});
  return true;
}

const MessageArea* AutoCreateForToss(const std::string& tag, const FtnAddress& sender,
                                     std::vector<MessageArea>* areas) {
  if (!AutoCreateArea(tag, sender, nullptr)) return nullptr;
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    if (!SameFolded(b->name, tag)) continue;
    MessageArea a;
    if (!MessageAreaOf(b->handle, &a)) return nullptr;
    areas->push_back(std::move(a));
    return &areas->back();
  }
  return nullptr;
}

}  // namespace tv::kernel
