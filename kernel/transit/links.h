// The node's links as the configuration describes them: who we exchange mail with, how their
// outbound files are named and packed, which areas they carry, and where netmail goes. Import,
// export and the outbound all read the links from here.
//
//   Address   2:5020/230                 # ours; the first is the main one
//   Outbound  /var/spool/ftn/outbound    # Binkley-style outbound of the main zone
//   Link 2:5020/1
//     Password    secret    # packet password (at most 8 bytes are compared and written)
//     Packer      ZIP       # Archiver block for ARCmail bundles; absent: packets go unpacked
//     Flavour     Normal    # Normal, Crash, Hold, Direct or Immediate
//     Echomail.Flavour Hold # by kind of mail; each defaults to Flavour
//     Netmail.Flavour  Crash
//     File.Flavour     Hold
//     Bundle.Size 500       # KB (the default); 0: no limit
//     Packet.Size 256       # KB; 0: no limit
//   End
//   Area SU.LINUX ... Links 2:5020/1 2:5020/230.5 2:5020/2:ro ... End   # :ro: may not post
//   Route 2:5020/1 2:* 1:*   # netmail for these patterns goes via 2:5020/1; first match wins
//   Route direct 2:5020/2    # to 2:5020/2 itself
#ifndef TRELVANE_KERNEL_TRANSIT_LINKS_H_
#define TRELVANE_KERNEL_TRANSIT_LINKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/config.h"
#include "trelvane/address.h"

namespace tv::kernel {

enum class Flavour { kNormal, kCrash, kHold, kDirect, kImmediate };

// The flavour word of the configuration (any case); nullopt for anything else.
std::optional<Flavour> ParseFlavour(std::string_view word);
const char* FlavourName(Flavour f);  // "Normal", "Crash" ...
// The letter of the outbound file names: netmail `.?ut` (o c h d i) and flow `.?lo` (f c h d i).
char NetmailLetter(Flavour f);
char FlowLetter(Flavour f);

// A strict address: Z:N/F or Z:N/F.P, decimal, an optional @domain dropped; false for anything
// else (Str2Addr is positional and takes any text).
bool ParseAddress(std::string_view text, FtnAddress* out);

// A bundle grows to 500 KB unless the link says otherwise, as with most tossers.
inline constexpr uint64_t kDefaultBundleSize = 500 * 1024;

struct LinkInfo {
  FtnAddress address;
  std::string password;  // the packet password as configured (compare the first 8 bytes)
  std::string packer;    // Archiver block name; "" sends packets unpacked
  // The Packer is a ZIP archiver (its Signature is ZIP's: `0 504B0304`) without
  // `Pack.External Yes`: the node writes the bundles itself (zip_bundle.h).
  bool zip_in_process = false;
  Flavour flavour = Flavour::kNormal;           // Flavour: the default of the three below
  Flavour echomail_flavour = Flavour::kNormal;  // the flow file of its bundles and packets
  Flavour netmail_flavour = Flavour::kNormal;   // its .?ut netmail packets
  Flavour file_flavour = Flavour::kNormal;      // the flow file of file echoes (.tic)
  bool paused = false;  // Pause Yes: paused whatever its %PAUSE and %RESUME said
  uint64_t bundle_size = kDefaultBundleSize;  // bytes; 0: no limit
  uint64_t packet_size = 0;                   // bytes; 0: no limit
  const ConfigBlock* block = nullptr;
};

// Every Link block whose name is an address, in file order. A block with a bad address or value
// is logged ("transit.link.bad": block, key, value) once per load and left out.
const std::vector<LinkInfo>& Links();
const LinkInfo* FindLink(const FtnAddress& address);  // full 4D match
// Forgets what was read (the configuration was loaded again).
void ResetLinks();

// Our addresses (`Address`, repeated), the main one first; bad ones are logged and left out.
const std::vector<FtnAddress>& OurAddresses();
bool IsOurAddress(const FtnAddress& address);
// The address we present to `peer`: ours in the peer's zone (the first such one), else the main.
FtnAddress OurAkaFor(const FtnAddress& peer);

// The links that carry an area: the values of its `Links` key (repeatable, blank-separated
// addresses, each optionally followed by `:ro`), in order, without repeats; a bad address is
// logged and skipped.
std::vector<FtnAddress> ConfiguredAreaLinks(const ConfigBlock& area);
// One word of `Links`: an address, or an address and `:ro` (any case): a read-only link, which
// gets the area's mail but may not post to it. False when the address is none.
bool ParseAreaLink(std::string_view word, FtnAddress* address, bool* read_only);
// The links the area's `Links` name read-only (the first entry of an address decides).
std::vector<FtnAddress> ReadOnlyAreaLinks(const ConfigBlock& area);
// The effective links of an area: ConfiguredAreaLinks with what AreaFix and auto-creation changed
// applied (link_state.h). Paused links are in it: they still carry the area, and their echomail is
// taken; only export to them stops (AreaExportLinks, IsPaused).
std::vector<FtnAddress> AreaLinks(const ConfigBlock& area);
// AreaLinks without the paused links: where the area's mail goes.
std::vector<FtnAddress> AreaExportLinks(const ConfigBlock& area);

// Netmail routing: the `Route` rules, first match wins. A pattern is an address text with `*` and
// `?` wildcards matched against "Z:N/F.P" and "Z:N/F" of the destination. nullopt: no rule
// matches. A `direct` rule answers the destination itself. Without a matching rule, netmail to a
// configured Link (a node or a point of ours alike) goes to it directly: the rules are for what
// lies beyond our links.
std::optional<FtnAddress> RouteFor(const FtnAddress& destination);

// Folders: the outbound of the main zone (`Outbound`, default "outbound" beside the
// configuration) and the state folder where packets for links gather during a run.
std::string OutboundDirectory();
std::string GatherDirectory();  // StateDir/outgoing
// The gathering folder of one link: GatherDirectory()/Z.N.F.P
std::string GatherFolderOf(const FtnAddress& link);
// Z.N.F.P, the name of a link's folder under the state folder, and back (false for any other
// name).
std::string LinkFolderName(const FtnAddress& link);
bool ParseLinkFolderName(const std::string& name, FtnAddress* link);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_LINKS_H_
