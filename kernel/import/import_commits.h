// The packets of an import whose messages are in the bases' files but not yet on the disk. Their
// syncs run on one helper thread that lives as long as the import (not a thread a round), a round
// for the packets of about kRoundMessages messages (or all that wait when the helper is free and
// the tossing waits on nothing else), while the next packets are
// tossed. A packet is finished (removed, kept or set aside by the caller) only after the syncs
// of every base it wrote to, and only then does the duplicate list record its messages.
//
// A round costs a few syncs whatever it holds: with a FileSystemSync, one syncfs of each file
// system before its copies for the links are renamed (the bases, the copies and the journal at
// once), one after, and the append to the duplicate list; never one for each base, packet or
// folder. So the syncs of a run grow with its rounds, not with the links or the packets.
#ifndef TRELVANE_KERNEL_IMPORT_IMPORT_COMMITS_H_
#define TRELVANE_KERNEL_IMPORT_IMPORT_COMMITS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/file_system_sync.h"
#include "kernel/import/dupe_store.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/transit/outgoing_packets.h"
#include "kernel/worker_thread.h"

namespace tv::kernel {

struct TossTotals {
  int tossed = 0, dupes = 0, bad_area = 0, unknown_area = 0;
};

// A packet tossed into the files, waiting for its syncs.
struct TossedPacket {
  std::string path;
  TossTotals totals;
  bool keep = false;  // some message could not be placed
  bool damaged = false;
  bool skipped = false;  // a message too large to take was passed over
  int64_t damage_offset = 0;
  std::string damage;
  std::vector<std::pair<std::string, uint64_t>> hashes;      // (base path, hash) of its messages
  std::set<std::string> failed_bases;                        // bases that failed while tossing
  std::map<std::string, std::function<BaseStatus()>> syncs;  // of the bases it wrote to
  std::map<std::string, uint32_t> highest;  // of those bases, once its messages were in the files
  // It wrote copies of its messages for the links (outgoing_packets.h). They are made final with
  // those of the other packets of its commit round, after the round's base syncs, and the round's
  // messages are recorded as tossed right after: a killed run forwards again at most the
  // messages of the one round between the two. When they fail, none of its messages is recorded
  // and the packet is kept.
  bool forwarded = false;
  // Messages a killed run had stored that it brought again (and forwarded): recorded with it.
  std::vector<uint64_t> recovered;
};

class ImportCommits {
 public:
  // `finish` runs on the calling thread, once for every packet, in the order they were added;
  // `keep` tells that some of its messages may not be in a base, `failed` names the bases that
  // failed for it.
  using Finish = std::function<void(const TossedPacket& packet, bool keep,
                                    const std::set<std::string>& failed)>;
  // Closes the packets for the links written since the last call and hands them over (null when
  // none); false when they cannot be made final (every packet of the round that forwarded then
  // fails). Runs on the calling thread when a round starts.
  using CloseOutgoing = std::function<bool(std::shared_ptr<OutgoingPackets::Batch>* batch)>;
  // `file_systems` (may be null: then every base, packet and folder is synced on its own)
  // belongs to the caller, outlives this object and watches every file system the bases, the
  // gathering folders and the state folder are on before they are written.
  ImportCommits(DupeStore* dupes, Finish finish, CloseOutgoing close_outgoing = nullptr,
                const FileSystemSync* file_systems = nullptr)
      : dupes_(dupes),
        finish_(std::move(finish)),
        close_outgoing_(std::move(close_outgoing)),
        file_systems_(file_systems) {}
  ~ImportCommits() { Drain(); }
  ImportCommits(const ImportCommits&) = delete;
  ImportCommits& operator=(const ImportCommits&) = delete;

  // Takes a packet; finishes those whose syncs are done and starts the next round when the helper
  // is free. Waits only when too many packets are waiting.
  void Add(TossedPacket packet);
  // Waits until every packet is finished.
  void Drain();
  // Some round could not make its copies for the links final (sticky).
  bool outgoing_failed() const { return outgoing_failed_; }

 private:
  // A round starts once this many messages wait (or kRoundPackets packets of few messages):
  // fewer rounds, fewer syncs; a killed run reads back at most two rounds' messages.
  static constexpr uint64_t kRoundMessages = 5000;
  static constexpr size_t kRoundPackets = 64;
  // Tossing waits for the round under way only when twice that waits.
  static constexpr uint64_t kMaxWaitingMessages = 2 * kRoundMessages;
  static constexpr size_t kMaxWaitingPackets = 2 * kRoundPackets;
  bool RoundDue() const {
    return waiting_messages_ >= kRoundMessages || waiting_.size() >= kRoundPackets;
  }

  struct RoundResult {
    std::set<std::string> failed;                           // bases whose sync failed
    std::vector<std::vector<std::string>> errors;           // log arguments of "import.base.error"
    std::vector<std::vector<std::string>> outgoing_errors;  // of "forward.write.failed"
    std::vector<bool> outgoing_failed;                      // by packet of the round
    size_t recorded = 0;                                    // hashes written to the duplicate list
    bool dupes_ok = true;
    std::string dupes_error;
  };
  struct Round {
    std::vector<TossedPacket> packets;
    std::future<RoundResult> result;
  };

  void Start();
  void Complete();
  // What one packet of a round brings to the run: its forwarded copies and its hashes.
  struct PacketPart {
    bool forwarded = false;
    std::string path;
    std::vector<std::pair<std::string, uint64_t>> hashes;  // of bases that did not fail so far
  };
  static RoundResult Run(std::map<std::string, std::function<BaseStatus()>> syncs,
                         std::vector<PacketPart> parts,
                         std::shared_ptr<OutgoingPackets::Batch> outgoing, bool outgoing_ok,
                         std::string dupes_file, std::optional<FileSystemSync> file_systems);

  // Run with one sync of each file system in place of the syncs of the bases, packets and folders.
  static RoundResult RunSyncingFileSystems(
      const std::map<std::string, std::function<BaseStatus()>>& syncs,
      const std::vector<PacketPart>& parts, const std::shared_ptr<OutgoingPackets::Batch>& outgoing,
      bool outgoing_ok, const std::string& dupes_file, const FileSystemSync& file_systems);

  DupeStore* dupes_;
  Finish finish_;
  CloseOutgoing close_outgoing_;
  const FileSystemSync* file_systems_;
  std::deque<TossedPacket> waiting_;
  uint64_t waiting_messages_ = 0;
  std::optional<Round> running_;
  bool outgoing_failed_ = false;
  // Runs the rounds, one at a time: a round starts only once the one before is complete.
  WorkerThread worker_;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_IMPORT_COMMITS_H_
