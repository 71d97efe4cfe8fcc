// Names of the Binkley-style outbound the mailer reads: the folder of a zone, the base name of a
// node or point, the netmail, flow and control files, and ARCmail bundle names.
//
//   outbound/00680024.out          netmail of 2:104/36 (main zone), flavour Normal
//   outbound/00680024.flo          its flow file: one path a line, with a prefix
//   outbound.003/00680024.pnt/0000002d.hlo   flow file of 3:104/36.45, flavour Hold
//   outbound/ffecfffe.we3          a bundle: address difference of ours and the link's, weekday,
//                                  sequence 0-9a-z
// Names are written in lower case.
#ifndef TRELVANE_KERNEL_TRANSIT_BSO_H_
#define TRELVANE_KERNEL_TRANSIT_BSO_H_

#include <ctime>
#include <string>
#include <string_view>

#include "kernel/transit/links.h"
#include "trelvane/address.h"

namespace tv::kernel {

// The outbound folder of `zone`: `main_outbound` for the main zone, else its sibling
// `main_outbound.ZZZ` (3 lower-case hex digits, 4 for a zone above 0xfff).
std::string ZoneOutbound(const std::string& main_outbound, int main_zone, int zone);

// The path of `a` in the outbound without the extension: ZONEFOLDER/NNNNFFFF for a node,
// ZONEFOLDER/NNNNFFFF.pnt/0000PPPP for a point.
std::string BsoBase(const std::string& main_outbound, int main_zone, const FtnAddress& a);
// The same from the configuration: Outbound and the zone of our main address.
std::string BsoBase(const FtnAddress& a);

std::string NetmailFile(const std::string& base, Flavour f);  // base.?ut
std::string FlowFile(const std::string& base, Flavour f);     // base.?lo
inline std::string BusyFile(const std::string& base) {
  return base + ".bsy";
}
inline std::string HoldFile(const std::string& base) {
  return base + ".hld";
}

// The 8 hex digits of a bundle for `link` made by `ours`: the 16-bit differences of the nets and
// of the nodes (our value minus the link's); to a point the node and the point differences, so
// that the points of one boss do not share names (the bundle lives in the boss's .pnt folder).
std::string BundleBaseName(const FtnAddress& ours, const FtnAddress& link);

// su mo tu we th fr sa for tm_wday 0..6 ("" for anything else).
std::string_view WeekdayExtension(int wday);
// The weekday of `now` in local time, 0 = Sunday.
int LocalWeekday(std::time_t now);

// The sequence characters of a bundle extension, in the order they are used.
inline constexpr std::string_view kBundleSequence = "0123456789abcdefghijklmnopqrstuvwxyz";

// `base_name`.WWs: the bundle of weekday `wday` with sequence character number `sequence`.
std::string BundleFileName(const std::string& base_name, int wday, int sequence);

// True for a name that the mailer takes for ARCmail: *.su? ... *.sa?, any case, the last
// character a letter or digit.
bool IsBundleName(std::string_view file_name);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_BSO_H_
