// `purge [AREA...]` and `pack [AREA...]`: the nightly upkeep of the message bases
// (kernel/msgbase/base_upkeep.h). Purge removes what an area's Purge.Days and Purge.Max say is too
// old or too many, never a message the rules have not seen yet nor one written here and not yet
// sent; pack gives the room of removed messages back. Both take the run lock, so no import, scan
// or export writes meanwhile, and finish first what a killed export left to mark Sent.
//
// The netmail area follows only the Purge keys of its own block, never the global defaults: mail
// to the sysop is kept until the sysop says otherwise.
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commands/command_words.h"
#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/import/dupe_store.h"
#include "kernel/import/forward_journal.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/scan/pack_pointers.h"
#include "kernel/scan/run_lock.h"
#include "kernel/scan/scan_state.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

std::string Num(uint64_t n) {
  return std::to_string(n);
}

// The areas named, or all; an unknown name or an area without messages is bad usage.
bool ChosenAreas(const char* command, const CommandArgs& args, std::vector<MessageArea>* out) {
  std::vector<MessageArea> areas = MessageAreas();
  if (args.empty()) {
    *out = std::move(areas);
    return true;
  }
  bool ok = true;
  for (const std::string& tag : args) {
    const MessageArea* a = FindMessageArea(areas, tag);
    if (a == nullptr) {
      k::Log("upkeep.area.unknown", {command, tag});
      ok = false;
    } else {
      out->push_back(*a);
    }
  }
  return ok;
}

// An area's value of a Purge key: its own block's, else (not for netmail) the global one.
// False (logged) when the value is not a number.
bool PurgeNumber(const MessageArea& area, const char* key, uint32_t* out) {
  const ConfigBlock* block = BlockOf(area.block);
  std::optional<std::string> own =
      block != nullptr ? BlockValue(*block, key) : std::optional<std::string>();
  std::string value = own.has_value() ? *own : area.netmail ? "0" : KernelKey(key);
  uint64_t n = 0;
  if (!ParseDecimal(TrimBlanks(value), 0xFFFFFFFFu, &n)) {
    k::Log("upkeep.key.bad", {area.tag, key, value});
    return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

// A run killed between making its packets final and marking what they carry Sent is finished
// first: purge keeps what is not yet Sent, and a *.MSG pack moves the numbers the marks name.
bool FinishExportMarks() {
  int renamed = 0;
  std::string error;
  if (!FinishForwardJournals(DupeStoreFile(), &renamed, &error)) {
    k::Log("forward.journal.failed", {error});
    return false;
  }
  if (renamed > 0) k::Log("forward.journal.finished", {std::to_string(renamed)});
  return true;
}

// The exit code of a base's failure: busy (75), damaged data (65) or the system (74).
int FailureCode(const UpkeepStatus& u) {
  if (u.locked) return kExitTempFail;
  return u.status.offset >= 0 ? kExitDataErr : kExitIoErr;
}

void Worse(int* code, int now) {
  if (*code == kExitOk) *code = now;
}

}  // namespace

int CmdPurge(const CommandArgs& args) {
  for (const std::string& tag : args)
    if (!WordFits("purge", "area", tag)) return kExitUsage;
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;
  std::vector<MessageArea> areas;
  if (!ChosenAreas("purge", args, &areas)) return kExitUsage;
  if (!FinishExportMarks()) return kExitIoErr;
  // A node that scans (it has scan positions, or its import runs the rules) keeps every message
  // above an area's position; one that never scans has nothing waiting for the rules.
  ScanPositions positions(ScanPositionsFile());
  std::string error;
  if (!positions.Load(&error)) {
    k::Log("scan.state.unreadable", {positions.file(), error});
    return kExitIoErr;
  }
  bool scanning = !positions.empty() || k::CfgGetBool("Import.Scan");
  int code = kExitOk;
  int64_t now = static_cast<int64_t>(time(nullptr));
  for (const MessageArea& area : areas) {
    PurgeRule rule;
    uint32_t days = 0;
    if (!PurgeNumber(area, "Purge.Days", &days) ||
        !PurgeNumber(area, "Purge.Max", &rule.keep_max)) {
      Worse(&code, kExitConfig);
      continue;
    }
    if (days == 0 && rule.keep_max == 0) continue;  // 0 and 0: the area keeps everything
    if (!MessageBaseExists(area.type, area.path)) continue;
    if (days > 0) rule.older_than = now - int64_t{days} * 86400;
    rule.by_written = area.netmail ? k::CfgBlockBool(area.block, "Purge.Written")
                                   : k::CfgAreaBool(area.block, "Purge.Written");
    if (scanning) {
      rule.scanned_up_to = positions.Get(area.tag);
      if (area.type == BaseType::kMsg) {
        // The high-water mark in 1.msg counts as a scan position, as the scan takes it.
        BaseStatus s;
        std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &s);
        if (base != nullptr) rule.scanned_up_to = std::max(rule.scanned_up_to, base->HighWater());
      }
    }
    PurgeCounts counts;
    UpkeepStatus u = PurgeBase(
        area.type, area.path, rule,
        [&](uint32_t number, const BaseStatus& s) {
          k::Log("purge.message.damaged",
                 {area.tag, Num(number), s.file, std::to_string(s.offset), s.reason});
        },
        &counts);
    if (u.locked) {
      k::Log("upkeep.base.locked", {"purge", area.tag, u.status.file});
    } else if (!u.status.ok) {
      k::Log("upkeep.base.failed",
             {"purge", area.tag, u.status.file, std::to_string(u.status.offset), u.status.reason});
    }
    if (!u.status.ok) Worse(&code, FailureCode(u));
    if (counts.damaged > 0) Worse(&code, kExitDataErr);
    k::Log("purge.area.done", {area.tag, Num(counts.removed), Num(counts.kept),
                               Num(counts.unscanned), Num(counts.unsent), Num(counts.damaged)});
  }
  return code;
}

int CmdPack(const CommandArgs& args) {
  for (const std::string& tag : args)
    if (!WordFits("pack", "area", tag)) return kExitUsage;
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;
  std::vector<MessageArea> areas;
  if (!ChosenAreas("pack", args, &areas)) return kExitUsage;
  if (!FinishExportMarks()) return kExitIoErr;
  int code = kExitOk;
  for (const MessageArea& area : areas) {
    if (!MessageBaseExists(area.type, area.path)) continue;
    PackCounts counts;
    UpkeepStatus u = PackBase(area.type, area.path, PackPointersOf(area), &counts);
    if (u.locked) {
      k::Log("upkeep.base.locked", {"pack", area.tag, u.status.file});
      Worse(&code, kExitTempFail);
      continue;
    }
    if (!u.status.ok) {
      k::Log("upkeep.base.failed",
             {"pack", area.tag, u.status.file, std::to_string(u.status.offset), u.status.reason});
      Worse(&code, FailureCode(u));
      continue;
    }
    // A reader's lastread past the last message is the reader's business and stays as it was
    // (JAM) or points at the last message (*.MSG); it is reported, since a reader that wrote it
    // may have lost track of the base.
    for (const LastreadBeyond& b : counts.lastread_beyond) {
      k::Log("pack.lastread.beyond", {area.tag, Num(b.user), Num(b.value), Num(b.highest)});
      Worse(&code, kExitDataErr);
    }
    k::Log("pack.area.done", {area.tag, Num(counts.kept), Num(counts.bytes_before),
                              Num(counts.bytes_after), Num(counts.renumbered.size())});
  }
  return code;
}

}  // namespace tv::kernel
