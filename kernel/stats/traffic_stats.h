// The node's traffic by day, per area and per link, as `stats` shows it: messages in and out,
// duplicates, messages put into BadArea, bytes in and out. `import` and `export` count in memory
// and add their counts to the file once, at the end of the run.
//
// StateDir/stats is text, one line per day, kind and name with something counted:
//
//   trelvane-stats 1
//   DAY<TAB>KIND<TAB>NAME<TAB>IN<TAB>OUT<TAB>DUPES<TAB>BAD<TAB>BYTES_IN<TAB>BYTES_OUT
//
// DAY is YYYY-MM-DD (local time), KIND `area` or `link`. Days older than `Stats.Days` are dropped
// when the file is written, so it holds at most that many days of the areas and links that had
// traffic. It is replaced whole (written aside, synced, renamed): a kill leaves the old file or
// the new one. Lines that do not parse are dropped with a log line.
#ifndef TRELVANE_KERNEL_STATS_TRAFFIC_STATS_H_
#define TRELVANE_KERNEL_STATS_TRAFFIC_STATS_H_

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tv::kernel {

struct TrafficCounts {
  uint64_t in = 0, out = 0, dupes = 0, bad = 0, bytes_in = 0, bytes_out = 0;
  void Add(const TrafficCounts& o) {
    in += o.in;
    out += o.out;
    dupes += o.dupes;
    bad += o.bad;
    bytes_in += o.bytes_in;
    bytes_out += o.bytes_out;
  }
  bool empty() const { return in + out + dupes + bad + bytes_in + bytes_out == 0; }
};

enum class TrafficKind { kArea, kLink };

struct TrafficRecord {
  std::string day;  // YYYY-MM-DD
  TrafficKind kind = TrafficKind::kArea;
  std::string name;
  TrafficCounts counts;
};

// Counters of one run, kept in memory.
class TrafficCounter {
 public:
  TrafficCounts& Of(TrafficKind kind, const std::string& name) { return counts_[{kind, name}]; }
  bool empty() const { return counts_.empty(); }
  // Adds the run's counts to the day `now` falls on in StateDir/stats; logged when it fails.
  void Save(time_t now) const;

 private:
  std::map<std::pair<TrafficKind, std::string>, TrafficCounts> counts_;
};

std::string StatsFile();  // StateDir/stats
// YYYY-MM-DD of `t` in local time.
std::string DayOf(time_t t);
// Reads the file (missing: none); false with *error when it cannot be read.
bool LoadTraffic(const std::string& file, std::vector<TrafficRecord>* out, std::string* error);
std::string KindName(TrafficKind kind);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_STATS_TRAFFIC_STATS_H_
