/*
 * Maps the three inbound configuration keys to their trust kinds and back, works out which kind a
 * file's folder carries, and reads and compares link passwords. Folders are compared after
 * realpath resolution, so a link or a second spelling of an inbound folder counts as that inbound,
 * and a folder set under two keys gets the kind first in kPrecedence. InboundKindOf asks
 * UnpackedFrom first, so a packet unpacked from a bundle takes the kind of the bundle's inbound
 * rather than of its unpack folder. Passwords come from the link's block, except an AreaFix
 * password stored in the node's link state, which replaces Areafix.Password.
 */
#include "kernel/transit/inbound_trust.h"

#include <algorithm>
#include <cstdlib>

#include "kernel/kernel_text.h"
#include "kernel/transit/inbound_bundles.h"
#include "kernel/transit/link_state.h"
#include "trelvane/fd_io.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

struct KindRow {
  InboundKind kind;
  const char* key;
};
// In the order the folders are read.
constexpr KindRow kKinds[] = {
    {InboundKind::kSecure, "Inbound"},
    {InboundKind::kInsecure, "Inbound.Insecure"},
    {InboundKind::kLocal, "LocalInbound"},
};
// Which kind a folder set under two keys is taken as: our own before the insecure inbound before
// the secure one.
constexpr InboundKind kPrecedence[] = {InboundKind::kLocal, InboundKind::kInsecure,
                                       InboundKind::kSecure};

// `folder` with links resolved; "" when it cannot be resolved.
std::string RealFolder(const std::string& folder) {
  if (folder.empty()) return "";
  // With a null buffer realpath allocates the answer, which is released with free; it fails for a
  // folder that does not exist, so such a folder gets "" and matches no kind.
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  free(real);
  return out;
}

// The kind of a folder (resolved), or nullopt when no inbound key names it.
std::optional<InboundKind> KindOfFolder(const std::string& real) {
  if (real.empty()) return std::nullopt;
  for (InboundKind kind : kPrecedence)
    if (RealFolder(KernelKey(InboundKey(kind))) == real) return kind;
  return std::nullopt;
}

}  // namespace

const char* InboundKey(InboundKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row.key;
  // Reached only for a value outside kKinds, which then gets the first row's key.
  return kKinds[0].key;
}

std::optional<InboundKind> InboundKindOfKey(std::string_view key) {
  for (const KindRow& row : kKinds)
    if (key == row.key) return row.kind;
  return std::nullopt;
}

std::string SameFolderKey(const std::string& folder) {
  std::string real = RealFolder(folder);
  // A folder that cannot be resolved is compared by its configured text, so two spellings of a
  // missing folder count as two folders.
  return real.empty() ? folder : real;
}

std::vector<InboundFolder> InboundFolders() {
  std::vector<InboundFolder> out;
  std::vector<std::string> seen;  // resolved, or as set when it does not exist
  for (const KindRow& row : kKinds) {
    std::string folder = KernelKey(row.key);
    if (folder.empty()) continue;
    std::string real = RealFolder(folder);
    std::string same = SameFolderKey(folder);
    // Example: Inbound and LocalInbound set to one folder give one entry, with key "Inbound" but
    // kind kLocal from KindOfFolder.
    if (std::find(seen.begin(), seen.end(), same) != seen.end()) continue;
    seen.push_back(same);
    // An unresolvable folder gives nullopt from KindOfFolder and keeps its own row's kind.
    out.push_back({KindOfFolder(real).value_or(row.kind), row.key, folder});
  }
  return out;
}

InboundKind InboundKindOf(const std::string& path) {
  // An unpack folder lies under the state folder and in no inbound, so its packets would otherwise
  // fall through to kSecure.
  if (std::optional<InboundKind> k = InboundKindOfKey(UnpackedFrom(path))) return *k;
  return KindOfFolder(RealFolder(files::FolderOf(path))).value_or(InboundKind::kSecure);
}

std::string LinkPassword(const LinkInfo& link, PasswordUse use) {
  switch (use) {
    case PasswordUse::kPacket:
      return link.password;
    case PasswordUse::kAreafix:
      // A password found in the link state wins over the block's Areafix.Password.
      if (const std::string* changed = NodeLinkState().Password(link.address)) return *changed;
      return TrimText(BlockValue(*link.block, "Areafix.Password").value_or(""));
    case PasswordUse::kTic:
      return TrimText(BlockValue(*link.block, "Tic.Password").value_or(""));
  }
  return {};
}

bool PasswordMatches(const LinkInfo& link, PasswordUse use, std::string_view given) {
  constexpr size_t kPacketPasswordBytes = 8;
  std::string want = LinkPassword(link, use);
  // Example: a configured "SECRET123" is cut to "SECRET12"; a given " secret12 " is trimmed, both
  // are upper-cased, and they match.
  if (use == PasswordUse::kPacket && want.size() > kPacketPasswordBytes)
    want.resize(kPacketPasswordBytes);
  return UpperText(want) == UpperText(TrimText(given));
}

bool InsecureTakenFrom(const LinkInfo* link, PasswordUse use) {
  // A link with a packet password could have proved itself, so anything of it in the insecure
  // inbound is refused; a .tic also needs an empty Tic.Password.
  if (link == nullptr || !LinkPassword(*link, PasswordUse::kPacket).empty()) return false;
  return use != PasswordUse::kTic || LinkPassword(*link, PasswordUse::kTic).empty();
}

bool CarriesArea(const std::vector<FtnAddress>& area_links, const FtnAddress& link) {
  return std::find(area_links.begin(), area_links.end(), link) != area_links.end();
}

bool CarriesArea(const ConfigBlock& area, const FtnAddress& link) {
  return CarriesArea(AreaLinks(area), link);
}

}  // namespace tv::kernel
