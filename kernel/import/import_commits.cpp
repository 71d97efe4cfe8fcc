#include "kernel/import/import_commits.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "kernel/import/forward_journal.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

uint64_t MessagesOf(const TossedPacket& p) {
  return static_cast<uint64_t>(p.totals.tossed + p.totals.dupes + p.totals.bad_area) + 1;
}

}  // namespace

void ImportCommits::Add(TossedPacket packet) {
  waiting_messages_ += MessagesOf(packet);
  waiting_.push_back(std::move(packet));
  if (running_.has_value()) {
    bool done = running_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!done && waiting_messages_ < kMaxWaitingMessages && waiting_.size() < kMaxWaitingPackets)
      return;
    Complete();
  }
  if (RoundDue()) Start();
}

void ImportCommits::Drain() {
  while (running_.has_value() || !waiting_.empty()) {
    if (running_.has_value()) Complete();
    Start();
  }
}

void ImportCommits::Start() {
  if (waiting_.empty()) return;
  Round round;
  std::map<std::string, std::function<BaseStatus()>> syncs;
  std::vector<PacketPart> parts;
  for (TossedPacket& p : waiting_) {
    // A later sync of a base covers everything written to it before.
    for (auto& [base, sync] : p.syncs) syncs[base] = std::move(sync);
    p.syncs.clear();
    PacketPart part;
    part.forwarded = p.forwarded;
    part.path = p.path;
    for (const auto& [base, hash] : p.hashes)
      if (p.failed_bases.count(base) == 0) part.hashes.emplace_back(base, hash);
    parts.push_back(std::move(part));
    round.packets.push_back(std::move(p));
  }
  waiting_.clear();
  waiting_messages_ = 0;
  std::shared_ptr<OutgoingPackets::Batch> outgoing;
  bool outgoing_ok = close_outgoing_ == nullptr || close_outgoing_(&outgoing);
  std::optional<FileSystemSync> file_systems;
  if (file_systems_ != nullptr && !file_systems_->empty()) file_systems = *file_systems_;
  round.result = worker_.Post(
      [syncs = std::move(syncs), parts = std::move(parts), outgoing = std::move(outgoing),
       outgoing_ok, dupes_file = dupes_->path(), file_systems = std::move(file_systems)]() mutable {
        return Run(std::move(syncs), std::move(parts), std::move(outgoing), outgoing_ok,
                   std::move(dupes_file), std::move(file_systems));
      });
  running_ = std::move(round);
}

ImportCommits::RoundResult ImportCommits::Run(
    std::map<std::string, std::function<BaseStatus()>> syncs, std::vector<PacketPart> parts,
    std::shared_ptr<OutgoingPackets::Batch> outgoing, bool outgoing_ok, std::string dupes_file,
    std::optional<FileSystemSync> file_systems) {
  RoundResult out;
  if (file_systems.has_value())
    return RunSyncingFileSystems(syncs, parts, outgoing, outgoing_ok, dupes_file, *file_systems);
  for (const auto& [base, sync] : syncs) {
    BaseStatus st = sync();
    if (!st.ok) {
      out.failed.insert(base);
      out.errors.push_back({base, st.file, st.reason});
    }
  }
  // The copies for the links go out only of messages that are on the disk here: synced, renamed
  // to their final names, their folders synced, and only then are the messages recorded as tossed.
  out.outgoing_failed.assign(parts.size(), false);
  bool copies_failed = false;
  auto fail_all = [&](const BaseStatus& st) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].forwarded) continue;
      out.outgoing_failed[i] = true;
      copies_failed = true;
      out.outgoing_errors.push_back({parts[i].path, st.file + ": " + st.reason});
    }
  };
  // The hashes that go into the duplicate list: of bases that synced, of packets whose copies
  // are final.
  auto safe_hashes = [&] {
    std::vector<uint64_t> safe;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (out.outgoing_failed[i]) continue;
      for (const auto& [base, hash] : parts[i].hashes)
        if (out.failed.count(base) == 0) safe.push_back(hash);
    }
    return safe;
  };
  if (!outgoing_ok) fail_all(BaseStatus::Error("", -1, "not written"));
  std::vector<uint64_t> safe = safe_hashes();
  std::string journal;
  if (outgoing_ok && outgoing != nullptr) {
    std::set<std::string> folders;
    BaseStatus st = outgoing->SyncFiles();
    if (st.ok) {
      // From the first rename on, the copies and the record of the round go together
      // (forward_journal.h).
      journal = NewForwardJournal(dupes_file);
      if (int e = WriteForwardJournal(journal, outgoing->Names(), safe); e != 0) {
        st = BaseStatus::Error(journal, -1, std::strerror(e));
        RemoveForwardJournal(journal);
        journal.clear();
      }
    }
    if (st.ok) st = outgoing->Rename(&folders);
    // A folder sync that fails leaves unknown whether the new names are on the disk: the packets
    // are kept and tossed again, which at worst sends the links a copy twice.
    BaseStatus synced = OutgoingPackets::SyncFolders(folders);
    if (!st.ok || !synced.ok) {
      fail_all(st.ok ? synced : st);
      safe = safe_hashes();
    }
  }
  out.dupes_ok = DupeStore::AppendToFile(dupes_file, safe, &out.dupes_error);
  if (out.dupes_ok) out.recorded = safe.size();
  // Done: the journal goes. When the record could not be written it stays, and the next run
  // writes it; when the copies failed, the round's packets are kept and tossed again, and the
  // journal must not make their messages count as tossed.
  if (!journal.empty() && (out.dupes_ok || copies_failed)) RemoveForwardJournal(journal);
  return out;
}

ImportCommits::RoundResult ImportCommits::RunSyncingFileSystems(
    const std::map<std::string, std::function<BaseStatus()>>& syncs,
    const std::vector<PacketPart>& parts, const std::shared_ptr<OutgoingPackets::Batch>& outgoing,
    bool outgoing_ok, const std::string& dupes_file, const FileSystemSync& file_systems) {
  RoundResult out;
  out.outgoing_failed.assign(parts.size(), false);
  bool copies_failed = false;
  auto fail_copies = [&](const std::string& why) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].forwarded) continue;
      out.outgoing_failed[i] = true;
      copies_failed = true;
      out.outgoing_errors.push_back({parts[i].path, why});
    }
  };
  auto safe_hashes = [&] {
    std::vector<uint64_t> safe;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (out.outgoing_failed[i]) continue;
      for (const auto& [base, hash] : parts[i].hashes)
        if (out.failed.count(base) == 0) safe.push_back(hash);
    }
    return safe;
  };
  if (!outgoing_ok) fail_copies(": not written");
  // The journal is written before the one sync that puts the bases, the copies (still *.tmp) and
  // the journal on the disk together; the renames come after it, and a second sync puts them there
  // before the duplicate list records the round.
  std::string journal;
  if (outgoing_ok && outgoing != nullptr) {
    journal = NewForwardJournal(dupes_file);
    if (int e = WriteForwardJournal(journal, outgoing->Names(), safe_hashes(), {}, false); e != 0) {
      fail_copies(journal + ": " + std::strerror(e));
      RemoveForwardJournal(journal);
      journal.clear();
    }
  }
  std::string which;
  if (int e = file_systems.Sync(&which); e != 0) {
    // Nothing the round wrote is known to be on the disk: its packets are kept and tossed again.
    for (const auto& [base, sync] : syncs) {
      out.failed.insert(base);
      out.errors.push_back({base, which, std::strerror(e)});
    }
    if (!journal.empty()) RemoveForwardJournal(journal);
    journal.clear();
    fail_copies(which + ": " + std::strerror(e));
  } else if (!journal.empty()) {
    std::set<std::string> folders;
    BaseStatus st = outgoing->Rename(&folders);
    if (st.ok) {
      if (int e2 = file_systems.Sync(&which); e2 != 0)
        st = BaseStatus::Error(which, -1, std::strerror(e2));
    }
    // A rename or sync that failed leaves unknown what is on the disk: the packets are kept and
    // tossed again, which at worst sends the links a copy twice.
    if (!st.ok) fail_copies(st.file + ": " + st.reason);
  }
  std::vector<uint64_t> safe = safe_hashes();
  out.dupes_ok = DupeStore::AppendToFile(dupes_file, safe, &out.dupes_error);
  if (out.dupes_ok) out.recorded = safe.size();
  if (!journal.empty() && (out.dupes_ok || copies_failed)) RemoveForwardJournal(journal);
  return out;
}

void ImportCommits::Complete() {
  Round round = std::move(*running_);
  running_.reset();
  RoundResult out = round.result.get();
  for (const std::vector<std::string>& e : out.errors) k::Log("import.base.error", e);
  for (const std::vector<std::string>& e : out.outgoing_errors) k::Log("forward.write.failed", e);
  if (!out.dupes_ok) k::Log("import.dupes.unwritable", {out.dupes_error});
  // A base that failed may have lost messages it had taken: they are not remembered as tossed,
  // so that the kept packet brings them in next time.
  std::vector<uint64_t> lost;
  std::vector<bool> keep;
  std::vector<std::set<std::string>> failed;
  for (size_t i = 0; i < round.packets.size(); ++i) {
    const TossedPacket& p = round.packets[i];
    // Messages whose copies for the links did not reach the disk are not taken as tossed: the
    // kept packet brings them in again, and the links get them then.
    bool outgoing_failed = out.outgoing_failed[i];
    if (outgoing_failed) outgoing_failed_ = true;
    bool lost_some = false;
    for (const auto& [base, hash] : p.hashes) {
      if (!outgoing_failed && out.failed.count(base) == 0 && p.failed_bases.count(base) == 0)
        continue;
      lost.push_back(hash);
      lost_some = true;
    }
    keep.push_back(p.keep || lost_some || outgoing_failed || !p.failed_bases.empty() ||
                   !out.dupes_ok);
    failed.push_back(p.failed_bases);
    for (const auto& [base, sync] : p.highest)
      if (out.failed.count(base) != 0 || !out.dupes_ok || outgoing_failed)
        failed.back().insert(base);
  }
  dupes_->Forget(lost);
  std::vector<uint64_t> not_yet;  // tossed since, not yet safe: kept out of a rewritten list
  for (const TossedPacket& p : waiting_)
    for (const auto& [base, hash] : p.hashes) not_yet.push_back(hash);
  std::string error;
  if (out.dupes_ok && !dupes_->Appended(out.recorded, not_yet, &error))
    k::Log("import.dupes.unwritable", {error});
  for (size_t i = 0; i < round.packets.size(); ++i) finish_(round.packets[i], keep[i], failed[i]);
}

}  // namespace tv::kernel
