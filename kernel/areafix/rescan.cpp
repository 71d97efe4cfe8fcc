/*
 * Rescanner::Area reads an area's message base in two passes. The first walks message numbers from
 * newest to oldest and picks up to `count` that are not waiting for export; the second rereads
 * each pick, oldest first, and gives its lines to the EchoForwarder for the one link.
 */
#include "kernel/areafix/rescan.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/msgbase/area_config.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

bool WaitsForExport(uint32_t attributes) {
  return (attributes & kAttrLocal) != 0 && (attributes & kAttrSent) == 0;
}

}  // namespace

Rescanner::Result Rescanner::Area(const ConfigBlock& area, const LinkInfo& link, size_t count) {
  Result result;
  MessageArea where;
  // A missing area, a netmail area or a base never written gives ok with sent 0.
  if (!MessageAreaOf(area.handle, &where) || where.netmail ||
      !MessageBaseExists(where.type, where.path))
    return result;
  BaseStatus status;
  std::unique_ptr<MessageBase> base = OpenMessageBase(where.type, where.path, &status);
  if (base == nullptr) {
    result.ok = false;
    result.error = status.file + ": " + status.reason;
    return result;
  }
  // The newest first, until enough are found; then written oldest first, as they came.
  std::vector<uint32_t> numbers = base->Numbers();
  std::vector<uint32_t> chosen;
  StoredMessage m;
  // Example: numbers 1 to 100, count 3, and 99 is Local without Sent: picks 100, 98, 97; reversed,
  // they go out as 97, 98, 100.
  for (auto it = numbers.rbegin(); it != numbers.rend() && chosen.size() < count; ++it) {
    if (!base->Read(*it, &m).ok || WaitsForExport(m.attributes)) continue;
    chosen.push_back(*it);
  }
  std::reverse(chosen.begin(), chosen.end());
  std::string rescanned =
      "\x01RESCANNED " + Addr2StrShort(EchoForwarder::AreaAka(forwarder_.LinksOf(area)));
  std::vector<std::string> lines;
  for (uint32_t number : chosen) {
    if (!base->Read(number, &m).ok) continue;  // gone since the first pass
    lines.clear();
    lines.reserve(m.lines.size() + 2);
    lines.push_back("AREA:" + where.tag);
    lines.push_back(rescanned);
    lines.insert(lines.end(), m.lines.begin(), m.lines.end());
    PackedFields fields = PackedFieldsOf(m);
    // A failed write ends the rescan at once; sent keeps counting only earlier copies.
    if (forwarder_.ForwardTo(area, link, fields, lines, &result.error) == ForwardResult::kFailed) {
      result.ok = false;
      result.write_failed = true;
      return result;
    }
    ++result.sent;
  }
  return result;
}

}  // namespace tv::kernel
