// What arrives, and how far it is trusted: one answer for packets, bundles, .tic files and AreaFix.
//
// The mailer puts what a session with a password brought into `Inbound`, what a session without
// one brought into `Inbound.Insecure`; `LocalInbound` holds what this node makes itself (post,
// AreaFix replies, hatched files). A file is trusted as the folder it lies in (a packet unpacked
// from a bundle: as the bundle's folder); a file the sysop names outside these folders counts as
// the secure inbound's.
//
//   kind       what it proves                    packets                  .tic files
//   kSecure    the link's session password       packet password checked  Pw checked
//   kInsecure  nothing about the sender          netmail to us; echomail  only from a link with
//                                                only from a link with    neither Password nor
//                                                no Password              Tic.Password
//   kLocal     written by this node              our own when From/origin is one of our addresses
#ifndef TRELVANE_KERNEL_TRANSIT_INBOUND_TRUST_H_
#define TRELVANE_KERNEL_TRANSIT_INBOUND_TRUST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/config.h"
#include "kernel/transit/links.h"
#include "trelvane/address.h"

namespace tv::kernel {

enum class InboundKind { kSecure, kInsecure, kLocal };

struct InboundFolder {
  InboundKind kind;
  const char* key;     // "Inbound", "Inbound.Insecure" or "LocalInbound"
  std::string folder;  // as configured
};

// The configuration key of each kind, and back (exact spelling, as in the unpack folders' names).
const char* InboundKey(InboundKind kind);
std::optional<InboundKind> InboundKindOfKey(std::string_view key);

// What tells two inbound folders apart: the folder with links resolved, or as set when it does
// not exist (yet). Two keys whose folders give the same answer name one folder.
std::string SameFolderKey(const std::string& folder);

// The inbound folders that are set, in the order Inbound, Inbound.Insecure, LocalInbound. A
// folder set under two keys is listed once, at the first, with the kind InboundKindOf gives it.
std::vector<InboundFolder> InboundFolders();

// The kind of the inbound the file at `path` lies in (folders compared with links resolved), or
// that its bundle lay in when it was unpacked from one. A folder set under two keys is taken as
// LocalInbound before Inbound.Insecure before Inbound. Anywhere else: kSecure.
InboundKind InboundKindOf(const std::string& path);

// What a password is for, and so which key holds it and how it is compared.
enum class PasswordUse {
  kPacket,   // Password: the packet header's field, 8 bytes
  kAreafix,  // Areafix.Password, or what the link set with %PWD
  kTic,      // Tic.Password: a .tic's Pw line
};

// The link's password for `use`, blanks around it removed; "" when none is set.
std::string LinkPassword(const LinkInfo& link, PasswordUse use);
// Whether `given` is the link's password for `use`: the same letters in any case (FTN software
// commonly upper-cases passwords), blanks around it ignored. A packet carries at most 8 bytes of
// it, so only the first 8 bytes of a longer configured packet password are compared; the other
// passwords are compared whole. A link without a password for `use` matches only an empty one.
bool PasswordMatches(const LinkInfo& link, PasswordUse use, std::string_view given);

// Whether something of `use` that arrived through an insecure session may be taken from `link`
// (nullptr: a sender that is no link of ours): only when nothing could have proved the link, i.e.
// the link has no session password, and for a .tic no Tic.Password either.
bool InsecureTakenFrom(const LinkInfo* link, PasswordUse use);

// Whether `link` carries the area whose links are `area_links` (AreaLinks of it; a paused link
// still carries it), and the same read from the area's configuration and the link state now.
bool CarriesArea(const std::vector<FtnAddress>& area_links, const FtnAddress& link);
bool CarriesArea(const ConfigBlock& area, const FtnAddress& link);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_INBOUND_TRUST_H_
