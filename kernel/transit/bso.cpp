/*
 * Turns FTN addresses into Binkley-style outbound names: a zone folder, a per-node base path, flow
 * and netmail extensions chosen by flavour, and bundle names made from address differences, a
 * weekday and a sequence character. Address parts are masked to 16 bits and printed as zero-padded
 * lower-case hex.
 */
#include "kernel/transit/bso.h"

#include <cctype>
#include <cstdio>

namespace tv::kernel {

namespace {

// The width pads but does not cut: Hex(0x12345, 4) gives "12345".
std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

constexpr std::string_view kWeekdays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};

}  // namespace

std::string ZoneOutbound(const std::string& main_outbound, int main_zone, int zone) {
  if (zone == main_zone) return main_outbound;
  std::string folder = main_outbound;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  unsigned z = static_cast<unsigned>(zone) & 0xffffu;
  // Zone 3 gives ".003"; zone 0x1000 needs four digits, ".1000".
  return folder + "." + Hex(z, z > 0xfff ? 4 : 3);
}

std::string BsoBase(const std::string& main_outbound, int main_zone, const FtnAddress& a) {
  std::string node = Hex(static_cast<unsigned>(a.net) & 0xffffu, 4) +
                     Hex(static_cast<unsigned>(a.node) & 0xffffu, 4);
  std::string path = ZoneOutbound(main_outbound, main_zone, a.zone) + "/" + node;
  // Point 45 of 2:104/36 becomes "00680024.pnt/0000002d".
  if (a.point != 0) path += ".pnt/" + Hex(static_cast<unsigned>(a.point) & 0xffffu, 8);
  return path;
}

std::string BsoBase(const FtnAddress& a) {
  const auto& ours = OurAddresses();
  // With no address of ours configured, the address's own zone counts as main, so it lands in the
  // main outbound.
  int main_zone = ours.empty() ? a.zone : ours.front().zone;
  return BsoBase(OutboundDirectory(), main_zone, a);
}

std::string NetmailFile(const std::string& base, Flavour f) {
  return base + "." + NetmailLetter(f) + "ut";
}

std::string FlowFile(const std::string& base, Flavour f) {
  return base + "." + FlowLetter(f) + "lo";
}

std::string BundleBaseName(const FtnAddress& ours, const FtnAddress& link) {
  // The difference wraps modulo 0x10000: our node 36 minus the link's 104 is -68, written "ffbc".
  auto diff = [](int32_t a, int32_t b) { return Hex(static_cast<unsigned>(a - b) & 0xffffu, 4); };
  if (link.point != 0) return diff(ours.node, link.node) + diff(ours.point, link.point);
  return diff(ours.net, link.net) + diff(ours.node, link.node);
}

std::string_view WeekdayExtension(int wday) {
  if (wday < 0 || wday > 6) return "";
  return kWeekdays[wday];
}

int LocalWeekday(std::time_t now) {
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return 0;
  return tm.tm_wday;
}

std::string BundleFileName(const std::string& base_name, int wday, int sequence) {
  std::string name = base_name + "." + std::string(WeekdayExtension(wday));
  // A sequence outside the table leaves the extension at its two weekday letters.
  if (sequence >= 0 && sequence < static_cast<int>(kBundleSequence.size()))
    name += kBundleSequence[sequence];
  return name;
}

bool IsBundleName(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // There must be exactly three characters after the last dot and a non-empty stem before it:
  // "x.we3" passes, ".we3" does not.
  if (dot == std::string_view::npos || file_name.size() - dot != 4 || dot == 0) return false;
  char day[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(file_name[dot + 1]))),
                 static_cast<char>(std::tolower(static_cast<unsigned char>(file_name[dot + 2])))};
  bool weekday = false;
  for (std::string_view w : kWeekdays) weekday = weekday || (w[0] == day[0] && w[1] == day[1]);
  return weekday && std::isalnum(static_cast<unsigned char>(file_name[dot + 3])) != 0;
}

}  // namespace tv::kernel
