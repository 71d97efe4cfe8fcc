// The packets of an import whose messages are in the bases' files but not yet on the disk. Their
// syncs run on a helper thread, several packets to a round when the disk is slower than the
// tossing, while the next packets are tossed. A packet is finished (removed, kept or set aside by
// the caller) only after the syncs of every base it wrote to, and only then does the duplicate list
// record its messages.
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

#include "kernel/import/dupe_store.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/transit/outgoing_packets.h"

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
  ImportCommits(DupeStore* dupes, Finish finish, CloseOutgoing close_outgoing = nullptr)
      : dupes_(dupes), finish_(std::move(finish)), close_outgoing_(std::move(close_outgoing)) {}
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
  // Packets tossed but not yet synced bound what a killed run brings in twice.
  static constexpr size_t kMaxWaiting = 4;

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
                         std::string dupes_file);

  DupeStore* dupes_;
  Finish finish_;
  CloseOutgoing close_outgoing_;
  std::deque<TossedPacket> waiting_;
  std::optional<Round> running_;
  bool outgoing_failed_ = false;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_IMPORT_COMMITS_H_
