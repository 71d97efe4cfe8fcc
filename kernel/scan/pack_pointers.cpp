/*
 * Builds the pack hooks that keep the scan position and import mark of a *.MSG area pointing at
 * the same messages after a pack renumbers them. The plan half maps both pointers through the
 * pack's old-to-new number pairs into text lines. The apply half parses such lines and saves each
 * file only when a line for it was present. FinishInterruptedPacks replays each *.MSG area's pack
 * with this same apply step.
 */
#include "kernel/scan/pack_pointers.h"

#include <algorithm>
#include <iterator>

#include "kernel/config.h"
#include "kernel/import/import_marks.h"
#include "kernel/scan/scan_state.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

std::string ImportMarksFile() {
  return StateDirectory() + "/import.marks";
}

// The number `old` points at after the moves: the new number of the last message at or below
// it, 0 when none is.
uint32_t Mapped(const std::vector<std::pair<uint32_t, uint32_t>>& moves, uint32_t old) {
  // The moves must be sorted by old number. Pairing old with UINT32_MAX puts upper_bound past
  // every entry for old itself, so with moves (3,1),(7,2), old 7 gives 2, old 5 gives 1 and old 2
  // gives 0.
  auto it = std::upper_bound(moves.begin(), moves.end(), std::make_pair(old, UINT32_MAX));
  return it == moves.begin() ? 0 : std::prev(it)->second;
}

// Lines "scan NUMBER<TAB>TAG" and "mark NUMBER<TAB>PATH": values to set, so that applying them
// twice is applying them once.
bool Apply(const std::vector<std::string>& lines) {
  ScanPositions positions(ScanPositionsFile());
  ImportMarks marks(ImportMarksFile());
  std::string error;
  if (!positions.Load(&error)) {
    k::Log("scan.state.unreadable", {positions.file(), error});
    return false;
  }
  marks.Load();
  bool scan = false, mark = false;
  for (const std::string& line : lines) {
    size_t blank = line.find(' '), tab = line.find('\t');
    // A line without a blank before its tab is skipped, rather than failing the whole apply.
    if (blank == std::string::npos || tab == std::string::npos || tab < blank) continue;
    uint64_t n = 0;
    // The limit keeps the number within 32 bits before the casts below.
    if (!ParseDecimal(std::string_view(line).substr(blank + 1, tab - blank - 1), 0xFFFFFFFFu, &n))
      continue;
    std::string word = line.substr(0, blank), what = line.substr(tab + 1);
    if (word == "scan") {
      positions.Set(what, static_cast<uint32_t>(n));
      scan = true;
    } else if (word == "mark") {
      marks.Set(what, static_cast<uint32_t>(n));
      mark = true;
    }
  }
  if (scan && !positions.Save(&error, true)) {
    k::Log("scan.state.failed", {positions.file(), error});
    return false;
  }
  if (mark && !marks.Save(&error, true)) {
    k::Log("import.dupes.unwritable", {error});
    return false;
  }
  return true;
}

}  // namespace

OwnPointers PackPointersOf(const MessageArea& area) {
  OwnPointers own;
  own.plan = [area](const std::vector<std::pair<uint32_t, uint32_t>>& moves) {
    std::vector<std::string> lines;
    ScanPositions positions(ScanPositionsFile());
    std::string error;
    // A zero position writes no line.
    if (positions.Load(&error) && positions.Get(area.tag) > 0)
      lines.push_back("scan " + std::to_string(Mapped(moves, positions.Get(area.tag))) + "\t" +
                      area.tag);
    ImportMarks marks(ImportMarksFile());
    marks.Load();
    if (std::optional<uint32_t> m = marks.Get(area.path); m.has_value())
      lines.push_back("mark " + std::to_string(Mapped(moves, *m)) + "\t" + area.path);
    return lines;
  };
  own.apply = Apply;
  return own;
}

bool FinishInterruptedPacks() {
  bool ok = true;
  // The blocks themselves, quietly: the command that follows reports a bad area once.
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    MessageArea area;
    // Blocks without a Type, or not readable as an area, are skipped without a log line.
    if (!BlockValue(*b, "Type").has_value() || !MessageAreaOf(b->handle, &area)) continue;
    if (area.type != BaseType::kMsg || area.path.empty()) continue;
    std::string error;
    if (!FinishMsgPack(area.path, Apply, &error)) {
      k::Log("upkeep.journal.failed", {area.tag, error});
      ok = false;
    }
  }
  return ok;
}

}  // namespace tv::kernel
