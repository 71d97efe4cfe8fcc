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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/import/dupe_store.h"
#include "kernel/msgbase/message_base.h"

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
};

class ImportCommits {
 public:
  // `finish` runs on the calling thread, once for every packet, in the order they were added;
  // `keep` tells that some of its messages may not be in a base, `failed` names the bases that
  // failed for it.
  using Finish = std::function<void(const TossedPacket& packet, bool keep,
                                    const std::set<std::string>& failed)>;
  ImportCommits(DupeStore* dupes, Finish finish) : dupes_(dupes), finish_(std::move(finish)) {}
  ~ImportCommits() { Drain(); }
  ImportCommits(const ImportCommits&) = delete;
  ImportCommits& operator=(const ImportCommits&) = delete;

  // Takes a packet; finishes those whose syncs are done and starts the next round when the helper
  // is free. Waits only when too many packets are waiting.
  void Add(TossedPacket packet);
  // Waits until every packet is finished.
  void Drain();

 private:
  // Packets tossed but not yet synced bound what a killed run brings in twice.
  static constexpr size_t kMaxWaiting = 4;

  struct RoundResult {
    std::set<std::string> failed;                  // bases whose sync failed
    std::vector<std::vector<std::string>> errors;  // log arguments of "import.base.error"
    size_t recorded = 0;                           // hashes written to the duplicate list
    bool dupes_ok = true;
    std::string dupes_error;
  };
  struct Round {
    std::vector<TossedPacket> packets;
    std::future<RoundResult> result;
  };

  void Start();
  void Complete();
  static RoundResult Run(std::map<std::string, std::function<BaseStatus()>> syncs,
                         std::vector<std::pair<std::string, uint64_t>> hashes,
                         std::string dupes_file);

  DupeStore* dupes_;
  Finish finish_;
  std::deque<TossedPacket> waiting_;
  std::optional<Round> running_;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_IMPORT_COMMITS_H_
