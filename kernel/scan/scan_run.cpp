#include "kernel/scan/scan_run.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/decode/file_decoder.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/msgbase/fts_addresses.h"
#include "kernel/plugin_host.h"
#include "kernel/scan/record_convert.h"
#include "trelvane/ftn_date.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr uint32_t kProgressEvery = 1000;
constexpr uint32_t kSaveEvery = 5000;

std::string Num(uint64_t n) {
  return std::to_string(n);
}

bool MovedTo(const MessageRecord& record, const StoredMessage& read, const MessageArea& area,
             std::string* tag) {
  if (listCount(record.text) < 1) return false;
  const uint8_t* first = listAt(record.text, 1);
  if (first == nullptr || !AreaLineTag(std::string(PasView(first)), tag) || tag->empty())
    return false;
  if (SameFolded(*tag, area.tag)) return false;
  std::string was;
  return !(!read.lines.empty() && AreaLineTag(read.lines.front(), &was) && SameFolded(was, *tag));
}

void LogDamage(const MessageArea& area, uint32_t number, const BaseStatus& s) {
  k::Log("scan.message.damaged",
         {area.tag, Num(number), s.file, s.offset < 0 ? "-" : Num(s.offset), s.reason});
}

}  // namespace

bool ScanRun::Begin() {
  std::string error;
  if (!positions_.Load(&error)) {
    k::Log("scan.state.unreadable", {positions_.file(), error});
    return false;
  }
  return true;
}

MessageBase* ScanRun::BaseFor(const MessageArea& area) {
  auto it = bases_.find(area.path);
  if (it != bases_.end()) return it->second;
  if (failed_.count(area.path) != 0) return nullptr;
  if (source_ != nullptr) {
    MessageBase* given = source_(area);
    if (given == nullptr) {
      failed_.insert(area.path);
      return nullptr;
    }
    return bases_[area.path] = given;
  }
  BaseStatus s;
  std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &s);
  if (base == nullptr) {
    k::Log("scan.base.failed", {area.tag, s.file, s.offset < 0 ? "-" : Num(s.offset), s.reason});
    failed_.insert(area.path);
    return nullptr;
  }
  // Each message is written in an order that keeps it whole for readers and after a killed run;
  // the files reach the disk at the end of each area, before its position is saved for good.
  base->SetSyncWrites(false);
  MessageBase* raw = base.get();
  owned_[area.path] = std::move(base);
  return bases_[area.path] = raw;
}

void ScanRun::SavePositions(bool durable) {
  if (durable) {
    for (auto& [path, base] : bases_) {
      BaseStatus s = base->Flush();
      if (!s.ok) k::Log("scan.state.failed", {s.file, s.reason});
    }
  }
  std::string error;
  if (!positions_.Save(&error, durable)) k::Log("scan.state.failed", {positions_.file(), error});
}

bool ScanRun::OnAdded(AddedMessage&& m) {
  MessageArea area;
  TvHandle block = k::CfgFindArea(m.area);
  bool known = block != 0 && MessageAreaOf(block, &area);
  if (!known) {
    std::string bad = KernelKey("BadArea");
    TvHandle bad_block = bad.empty() ? 0 : k::CfgFindArea(bad);
    if (bad_block != 0 && MessageAreaOf(bad_block, &area)) {
      k::Log("scan.added.bad.area", {m.area, area.tag});
      known = true;
    }
  }
  if (!known) {
    k::Log("scan.added.dropped", {m.area, m.from_name, m.to_name, m.subject});
    for (const std::string& line : m.lines) k::Log("scan.added.line", {line});
    return false;
  }
  MessageBase* base = BaseFor(area);
  if (base == nullptr) {
    k::Log("scan.added.dropped", {m.area, m.from_name, m.to_name, m.subject});
    for (const std::string& line : m.lines) k::Log("scan.added.line", {line});
    return false;
  }
  // A stored message keeps its area in the configuration, not in an AREA: line.
  if (!m.lines.empty() && AreaLineTag(m.lines.front(), nullptr)) m.lines.erase(m.lines.begin());
  StoredMessage s;
  s.from_name = std::move(m.from_name);
  s.to_name = std::move(m.to_name);
  s.subject = std::move(m.subject);
  s.date_text = FtnDateTimeNow();
  s.from = m.from;
  s.to = m.to;
  s.attributes = kAttrLocal;
  s.netmail = area.netmail;
  s.lines = std::move(m.lines);
  FtnAddress origin;
  if (!area.netmail && s.from == FtnAddress{} && EchomailOrigin(s.lines, &origin)) s.from = origin;

  std::string key = UpperText(area.tag);
  auto found = added_.find(key);
  if (found == added_.end()) {
    AddedTo entry;
    entry.area = area;
    entry.highest_before = base->HighestNumber();
    found = added_.emplace(key, std::move(entry)).first;
  }
  uint32_t number = 0;
  BaseStatus st = base->Append(s, &number);
  if (!st.ok) {
    k::Log("scan.added.failed", {area.tag, st.file, st.reason});
    for (const std::string& line : s.lines) k::Log("scan.added.line", {line});
    return false;
  }
  found->second.numbers.insert(number);
  if (number > found->second.max_added) found->second.max_added = number;
  added_now_.push_back({base, key, number});
  ++copied_;
  k::Log("scan.added", {area.tag, Num(number), s.from_name, s.to_name, s.subject});
  return true;
}

void ScanRun::TakeBackAdded() {
  for (const AddedNow& a : added_now_) {
    AddedTo& entry = added_[a.key];
    BaseStatus d = a.base->Delete(a.number);
    if (!d.ok) {
      k::Log("scan.kill.failed", {entry.area.tag, Num(a.number), d.file, d.reason});
      continue;
    }
    k::Log("scan.added.taken.back", {entry.area.tag, Num(a.number)});
    if (copied_ > 0) --copied_;
  }
  added_now_.clear();
}

void ScanRun::ScanArea(const MessageArea& area) {
  MessageBase* base = BaseFor(area);
  if (base == nullptr) return;
  uint32_t position = positions_.Get(area.tag);
  uint32_t high_water = base->HighWater();
  if (high_water > position) position = high_water;
  uint32_t highest = base->HighestNumber();
  if (position > highest) {
    k::Log("scan.position.reset", {area.tag, Num(position), Num(highest)});
    position = 0;
  }
  std::vector<uint32_t> numbers = base->NumbersAfter(position);
  const std::set<uint32_t>* skip = nullptr;
  if (auto it = added_.find(UpperText(area.tag)); it != added_.end()) skip = &it->second.numbers;

  uint32_t scanned = 0, killed = 0, changed = 0, damaged = 0, since_save = 0;
  uint32_t last_done = position;  // the last message handled to the end
  bool stopped = false;
  uint32_t stopped_at = 0;
  copied_ = 0;
  StoredMessage message;  // its line strings serve every message in turn
  for (uint32_t n : numbers) {
    if (skip != nullptr && skip->count(n) != 0) continue;
    BaseStatus s = base->Read(n, &message);
    position = n;
    if (!s.ok) {
      if (!s.missing) {
        LogDamage(area, n, s);
        ++damaged;
      }
      last_done = n;
      continue;
    }
    message.netmail = area.netmail;
    MessageRecord* record = RecordNew();
    if (record == nullptr) break;
    StoredToRecord(message, area.record_tag(), area.block, record);
    RecordSnapshot before = TakeSnapshot(*record, message.lines);
    uint32_t copied_before = copied_;
    added_now_.clear();
    TakeOutsideEffect();  // nothing of an earlier message counts for this one
    PrepareScannedMessage();
    if (ServiceAvailable("VIVU")) k::SrvExecute("VIVU", kSvcScannedMessage, uintptr_t(record));
    if (ServiceAvailable("ROUTEX")) k::SrvExecute("ROUTEX", kSvcScannedMessage, uintptr_t(record));
    bool wrote = copied_ != copied_before;
    std::string moved_to;
    if (!ScannedMessageKilled() && MovedTo(*record, message, area, &moved_to)) {
      StoredMessage now = RecordToStored(*record, message);
      AddedMessage m{now.from_name, now.to_name, now.subject,         moved_to,
                     now.from,      now.to,      std::move(now.lines)};
      if (OnAdded(std::move(m))) {
        k::Log("scan.moved", {area.tag, Num(n), moved_to});
        k::VarSet("Scanner.Message.Kill", "Yes");  // moved: it leaves this base
      }
    }
    bool written_back = true;
    if (ScannedMessageKilled()) {
      BaseStatus d = base->Delete(n);
      if (d.ok) {
        ++killed;
        wrote = true;
      } else if (!d.missing) {
        k::Log("scan.kill.failed", {area.tag, Num(n), d.file, d.reason});
        written_back = false;
      }
    } else if (!SameAsSnapshot(*record, before)) {
      BaseStatus u = base->Update(RecordToStored(*record, message));
      if (u.ok) {
        ++changed;
        wrote = true;
      } else {
        k::Log("scan.update.failed", {area.tag, Num(n), u.file, u.reason});
        written_back = false;
      }
    }
    if (!written_back) {
      // The base did not take what the rules made of this message (a full disk, a file size
      // limit): the area stops here, its position before this message, so that the next run
      // sees it again. The messages its rules added are taken back, since that run adds them
      // again; a file they wrote cannot be, and that run may write it once more (nothing is
      // lost). Its carried files wait for that run too.
      TakeBackAdded();
      RecordFree(record);
      position = last_done;
      stopped = true;
      stopped_at = n;
      break;
    }
    // Files carried as UUE: the message as it was read (a rule may kill it after its file is
    // taken, as a sysop does with binaries posted into a mail area).
    if (area.decode) {
      OfferMessageForDecoding(area.tag, area.block, message);
      decoding_ = true;
    }
    RecordFree(record);
    if (keep_outcomes_)
      outcomes_[{area.path, n}] = ScannedMessageKilled() ? Outcome::kKilled : Outcome::kKept;
    if ((message.attributes & kAttrLocal) != 0 && (message.attributes & kAttrSent) == 0 &&
        !ScannedMessageKilled())
      ++unsent_local_;
    last_done = n;
    ++scanned;
    ++since_save;
    // After a message whose rules reached outside its base (a copy or a moved message added, a
    // file saved, a carried file handed on), its position is on the disk before the next message
    // starts: a run cut short repeats at most the message it was in. Routex's collection is no
    // such effect: its trees reach their files only at the end of a run (a cut run loses them).
    // Other messages note their position without waiting.
    bool effect = TakeOutsideEffect();  // an added message is one (SCANNER notes it)
    if (wrote || effect || since_save >= kSaveEvery) {
      std::string error;
      if (!positions_.Note(area.tag, position, &error, effect))
        k::Log("scan.state.failed", {positions_.file(), error});
      since_save = 0;
    }
    if (progress_.shown() && scanned % kProgressEvery == 0)
      progress_.Show(area.tag + ": " + Num(scanned) + "/" + Num(numbers.size()), true);
  }
  if (scanned > 0) progress_.Finish(area.tag + ": " + Num(scanned) + "/" + Num(numbers.size()));
  positions_.Set(area.tag, position);
  SavePositions(true);
  if (high_water > 0) {
    BaseStatus h = base->SetHighWater(position);
    if (!h.ok) k::Log("scan.update.failed", {area.tag, "1", h.file, h.reason});
  }
  k::Log("scan.area.done",
         {area.tag, Num(scanned), Num(killed), Num(changed), Num(copied_), Num(damaged)});
  if (stopped) {
    k::Log("scan.area.failed", {area.tag, Num(stopped_at), Num(position)});
    ++areas_failed_;
  }
}

ScanRun::Outcome ScanRun::OutcomeOf(const std::string& path, uint32_t number) const {
  auto it = outcomes_.find({path, number});
  return it == outcomes_.end() ? Outcome::kNotScanned : it->second;
}

void ScanRun::Finish() {
  // Messages added to an area whose new messages had all been scanned are behind its position.
  for (auto& [key, entry] : added_) {
    if (positions_.Get(entry.area.tag) >= entry.highest_before &&
        entry.max_added > positions_.Get(entry.area.tag))
      positions_.Set(entry.area.tag, entry.max_added);
  }
  SavePositions(true);
  if (decoding_) FinishDecoding();
}

}  // namespace tv::kernel
