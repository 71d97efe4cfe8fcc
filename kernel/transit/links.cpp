/*
 * Builds the node's table of links and own addresses from the loaded configuration and answers
 * questions about flavours, addresses, area links, netmail routes and folder names. T() holds the
 * one shared table: it is rebuilt whenever ConfigGeneration() changes or ResetLinks() marks it
 * stale, so Links, FindLink, OurAddresses and the functions built on them always see the current
 * configuration. The area link functions read the Area block on each call instead of caching.
 * AreaLinks and AreaExportLinks only filter what EffectiveAreaLinks returns.
 */
#include "kernel/transit/links.h"

#include <algorithm>

#include <charconv>
#include <set>

#include "kernel/kernel_text.h"
#include "kernel/str_match.h"
#include "kernel/transit/link_state.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// An Archiver block named `name` that makes ZIP archives and is not marked Pack.External.
bool ZipArchiver(const std::string& name) {
  if (name.empty()) return false;
  // Only the first Archiver block whose name matches decides; if none of its signatures is ZIP's
  // at offset 0, the packer is not taken as ZIP.
  for (const ConfigBlock* a : BlocksOfKind("Archiver")) {
    if (!SameFolded(a->name, name)) continue;
    if (IsTrueText(BlockValue(*a, "Pack.External").value_or(""))) return false;
    for (const std::string& sig : BlockValues(*a, "Signature")) {
      // "0 504B0304": the local header's signature at the start.
      std::string s = UpperText(TrimText(sig));
      // The offset word must be exactly "0", and the signature only has to start with 504B0304, so
      // a longer signature beginning with it still counts.
      size_t blank = s.find_first_of(" \t");
      if (blank != std::string::npos && s.substr(0, blank) == "0" &&
          TrimText(s.substr(blank)).rfind("504B0304", 0) == 0)
        return true;
    }
    return false;
  }
  return false;
}

// One row per flavour: netmail letter of the .?ut name and flow letter of the .?lo name; only
// Normal differs ('o' against 'f').
constexpr struct {
  const char* name;
  Flavour flavour;
  char netmail, flow;
} kFlavours[] = {
    {"Normal", Flavour::kNormal, 'o', 'f'},       {"Crash", Flavour::kCrash, 'c', 'c'},
    {"Hold", Flavour::kHold, 'h', 'h'},           {"Direct", Flavour::kDirect, 'd', 'd'},
    {"Immediate", Flavour::kImmediate, 'i', 'i'},
};

const auto& FlavourRow(Flavour f) {
  for (const auto& row : kFlavours)
    if (row.flavour == f) return row;
  // Every enumerator has a row, so this fallback is only reached for a value outside the enum.
  return kFlavours[0];
}

bool ParseNumber(std::string_view text, int32_t max, int32_t* out) {
  // Nine digits at most keeps from_chars inside int32_t. A leading '-' parses but fails the value
  // < 0 test. Blanks and '+' leave from_chars short of the end and fail.
  if (text.empty() || text.size() > 9) return false;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max)
    return false;
  *out = value;
  return true;
}

// A size in KB; false for anything but a plain number.
bool ParseKilobytes(std::string_view text, uint64_t* bytes) {
  int32_t kb = 0;
  // The cap of 1 << 22 KB is 4 GiB; "500" gives 500 * 1024 = 512000 bytes.
  if (!ParseNumber(TrimText(text), 1 << 22, &kb)) return false;
  *bytes = static_cast<uint64_t>(kb) * 1024;
  return true;
}

struct Tables {
  // Starts at all-ones so the first call builds the table, unless ConfigGeneration itself reports
  // that value.
  uint64_t generation = ~uint64_t{0};
  std::vector<LinkInfo> links;
  std::vector<FtnAddress> ours;
};

Tables& T() {
  // Never deleted, so references returned from Links() and OurAddresses() stay valid until exit,
  // though their contents change on a rebuild.
  static Tables* t = new Tables();
  if (t->generation != ConfigGeneration()) {
    *t = Tables();
    t->generation = ConfigGeneration();
    for (const std::string& value : GlobalValues("Address")) {
      FtnAddress a;
      if (ParseAddress(value, &a))
        t->ours.push_back(a);
      else
        k::Log("transit.address.bad", {value});
    }
    for (const ConfigBlock* block : BlocksOfKind("Link")) {
      LinkInfo link;
      link.block = block;
      auto bad = [&](const char* key, const std::string& value) {
        k::Log("transit.link.bad", {block->name, key, value});
        return false;
      };
      // bad() logs and yields false; the remaining keys are still read so that defaults are filled
      // in.
      bool ok = ParseAddress(block->name, &link.address) || bad("Name", block->name);
      link.password = TrimText(BlockValue(*block, "Password").value_or(""));
      link.packer = TrimText(BlockValue(*block, "Packer").value_or(""));
      link.zip_in_process = ZipArchiver(link.packer);
      // Flavour is the default of the flavours by kind of mail.
      const struct {
        const char* key;
        Flavour* flavour;
      } flavours[] = {{"Flavour", &link.flavour},
                      {"Echomail.Flavour", &link.echomail_flavour},
                      {"Netmail.Flavour", &link.netmail_flavour},
                      {"File.Flavour", &link.file_flavour}};
      // Flavour comes first in the list, so each per-kind flavour starts as a copy of it. For
      // example, with Flavour Crash and no Echomail.Flavour, echomail goes Crash. Once ok is
      // false, values are no longer parsed, but the copies still happen.
      for (const auto& [key, flavour] : flavours) {
        if (flavour != &link.flavour) *flavour = link.flavour;
        auto v = BlockValue(*block, key);
        if (!ok || !v.has_value()) continue;
        std::optional<Flavour> f = ParseFlavour(TrimText(*v));
        if (f.has_value())
          *flavour = *f;
        else
          ok = bad(key, *v);
      }
      link.paused = IsTrueText(TrimText(BlockValue(*block, "Pause").value_or("")));
      if (ok) {
        if (auto v = BlockValue(*block, "Bundle.Size"); v && !ParseKilobytes(*v, &link.bundle_size))
          ok = bad("Bundle.Size", *v);
      }
      if (ok) {
        if (auto v = BlockValue(*block, "Packet.Size"); v && !ParseKilobytes(*v, &link.packet_size))
          ok = bad("Packet.Size", *v);
      }
      // A later block with an address already taken is logged and dropped; the first block wins.
      for (const LinkInfo& other : t->links)
        if (ok && other.address == link.address) ok = bad("Name", block->name);  // a second block
      if (ok) t->links.push_back(std::move(link));
    }
  }
  return *t;
}

}  // namespace

std::optional<Flavour> ParseFlavour(std::string_view word) {
  for (const auto& row : kFlavours)
    if (SameFolded(word, row.name)) return row.flavour;
  return std::nullopt;
}

const char* FlavourName(Flavour f) {
  return FlavourRow(f).name;
}

char NetmailLetter(Flavour f) {
  return FlavourRow(f).netmail;
}

char FlowLetter(Flavour f) {
  return FlavourRow(f).flow;
}

bool ParseAddress(std::string_view text, FtnAddress* out) {
  // An @domain is cut first: "2:5020/1.5@fidonet" gives zone 2, net 5020, node 1, point 5.
  text = std::string_view(text).substr(0, text.find('@'));
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
    return false;
  // The point dot is searched only after the slash. Without one, the point is 0, so "2:5020/1" and
  // "2:5020/1.0" parse alike. An empty part such as in "2:5020/" fails ParseNumber.
  size_t dot = text.find('.', slash);
  FtnAddress a;
  std::string_view point = dot == std::string_view::npos ? "0" : text.substr(dot + 1);
  std::string_view node =
      text.substr(slash + 1, (dot == std::string_view::npos ? text.size() : dot) - slash - 1);
  if (!ParseNumber(text.substr(0, colon), 65535, &a.zone) ||
      !ParseNumber(text.substr(colon + 1, slash - colon - 1), 65535, &a.net) ||
      !ParseNumber(node, 65535, &a.node) || !ParseNumber(point, 65535, &a.point) || a.zone == 0)
    return false;
  *out = a;
  return true;
}

const std::vector<LinkInfo>& Links() {
  return T().links;
}

const LinkInfo* FindLink(const FtnAddress& address) {
  for (const LinkInfo& link : Links())
    if (link.address == address) return &link;
  return nullptr;
}

void ResetLinks() {
  // Forces a rebuild on the next T() call even when the configuration generation is unchanged.
  T().generation = ~uint64_t{0};
}

const std::vector<FtnAddress>& OurAddresses() {
  return T().ours;
}

bool IsOurAddress(const FtnAddress& address) {
  for (const FtnAddress& a : OurAddresses())
    if (a == address) return true;
  return false;
}

FtnAddress OurAkaFor(const FtnAddress& peer) {
  const std::vector<FtnAddress>& ours = OurAddresses();
  for (const FtnAddress& a : ours)
    if (a.zone == peer.zone) return a;
  // With no address in the peer's zone, the main (first) one is used; with no addresses at all, a
  // default FtnAddress.
  return ours.empty() ? FtnAddress{} : ours.front();
}

bool ParseAreaLink(std::string_view word, FtnAddress* address, bool* read_only) {
  *read_only = word.size() > 3 && SameFolded(word.substr(word.size() - 3), ":ro");
  if (*read_only) word.remove_suffix(3);
  return ParseAddress(word, address);
}

std::vector<FtnAddress> ReadOnlyAreaLinks(const ConfigBlock& area) {
  static const CharSet kBlanks(" \t");
  std::vector<FtnAddress> seen, out;
  for (const std::string& value : BlockValues(area, "Links")) {
    int n = CountWords(value, kBlanks);
    for (int i = 1; i <= n; ++i) {
      FtnAddress a;
      bool read_only = false;
      // Bad words are skipped without a log here (ConfiguredAreaLinks logs them). Only the first
      // mention of an address decides whether it is read-only.
      if (!ParseAreaLink(NthWord(i, value, kBlanks), &a, &read_only) ||
          std::find(seen.begin(), seen.end(), a) != seen.end())
        continue;
      seen.push_back(a);
      if (read_only) out.push_back(a);
    }
  }
  return out;
}

std::vector<FtnAddress> ConfiguredAreaLinks(const ConfigBlock& area) {
  static const CharSet kBlanks(" \t");
  std::vector<FtnAddress> out;
  for (const std::string& value : BlockValues(area, "Links")) {
    int n = CountWords(value, kBlanks);
    for (int i = 1; i <= n; ++i) {
      std::string word = NthWord(i, value, kBlanks);
      FtnAddress a;
      bool read_only = false;
      if (!ParseAreaLink(word, &a, &read_only)) {
        k::Log("transit.area.link.bad", {area.name, word});
        continue;
      }
      bool seen = false;
      // Addresses are compared in 4D, so a repeat keeps its first position and later mentions are
      // ignored.
      for (const FtnAddress& b : out) seen = seen || b == a;
      if (!seen) out.push_back(a);
    }
  }
  return out;
}

std::vector<FtnAddress> AreaLinks(const ConfigBlock& area) {
  std::vector<FtnAddress> out;
  for (const EffectiveLink& e : EffectiveAreaLinks(area)) out.push_back(e.address);
  return out;
}

std::vector<FtnAddress> AreaExportLinks(const ConfigBlock& area) {
  std::vector<FtnAddress> out;
  for (const EffectiveLink& e : EffectiveAreaLinks(area))
    if (!e.paused) out.push_back(e.address);
  return out;
}

std::optional<FtnAddress> RouteFor(const FtnAddress& destination) {
  static const CharSet kBlanks(" \t");
  const std::string full = Addr2Str(destination);
  const std::string shorter = Addr2StrShort(destination);
  for (const std::string& rule : GlobalValues("Route")) {
    int n = CountWords(rule, kBlanks);
    if (n < 2) continue;
    std::string via_word = NthWord(1, rule, kBlanks);
    for (int i = 2; i <= n; ++i) {
      std::string pattern = NthWord(i, rule, kBlanks);
      // Each pattern is tried against the full text with the point and against the short one;
      // "2:*" matches a destination either way.
      if (!WildMatch(full, pattern) && !WildMatch(shorter, pattern)) continue;
      if (SameFolded(via_word, "direct")) return destination;
      FtnAddress via;
      // A rule whose via word is no address is logged, and the search goes on with the next rule.
      if (!ParseAddress(via_word, &via)) {
        k::Log("transit.route.bad", {rule});
        break;
      }
      return via;
    }
  }
  // No rule matched: a configured Link is reached directly, anything else has no route.
  if (FindLink(destination) != nullptr) return destination;
  return std::nullopt;
}

std::string OutboundDirectory() {
  return KernelKey("Outbound");
}

std::string GatherDirectory() {
  return StateDirectory() + "/outgoing";
}

std::string LinkFolderName(const FtnAddress& link) {
  return std::to_string(link.zone) + "." + std::to_string(link.net) + "." +
         std::to_string(link.node) + "." + std::to_string(link.point);
}

bool ParseLinkFolderName(const std::string& name, FtnAddress* link) {
  std::string parts[4];
  int n = 0;
  for (char c : name) {
    if (c == '.') {
      if (++n > 3) return false;
    } else {
      parts[n] += c;
    }
  }
  // "2.5020.1.0" becomes "2:5020/1.0" for ParseAddress. Fewer than three dots fail the n == 3
  // test, a fourth fails at once, and an empty part fails in ParseNumber.
  return n == 3 && ParseAddress(parts[0] + ":" + parts[1] + "/" + parts[2] + "." + parts[3], link);
}

std::string GatherFolderOf(const FtnAddress& link) {
  return GatherDirectory() + "/" + LinkFolderName(link);
}

}  // namespace tv::kernel
