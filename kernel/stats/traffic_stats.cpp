/*
 * Keeps per-day traffic counts for areas and links in a tab-separated text file under the state
 * folder, headed by a magic line. LoadTraffic parses that file into records, dropping malformed
 * lines and logging how many it dropped. TrafficCounter::Save loads the file, keeps only days
 * inside the Stats.Days window, adds this run's counts under today's date and writes the whole
 * file back. Day strings are fixed-width year-month-day, so plain string comparison orders them by
 * date.
 */
#include "kernel/stats/traffic_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kernel/config.h"
#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr char kMagic[] = "trelvane-stats 1";
// 64 << 20 is 67,108,864 bytes; LoadTraffic refuses any file larger than this.
constexpr size_t kMaxFile = 64u << 20;  // far above what kept days of a large hub make

bool ParseU64(const std::string& s, uint64_t* v) {
  // At most 19 digits, so the largest accepted value, 9,999,999,999,999,999,999, stays below 2^64
  // and the accumulation cannot wrap.
  if (s.empty() || s.size() > 19) return false;
  *v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    *v = *v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool ValidDay(const std::string& d) {
  // Checks shape only: "9999-99-99" passes, since month and day ranges are not tested.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

// A name may hold no tab or line end (an area tag never does; an address neither).
bool ValidName(const std::string& n) {
  return !n.empty() && n.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

std::string StatsFile() {
  return StateDirectory() + "/stats";
}

std::string KindName(TrafficKind kind) {
  return kind == TrafficKind::kArea ? "area" : "link";
}

std::string DayOf(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  // A failed format yields "0000-00-00", which still passes ValidDay.
  if (strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "0000-00-00";
  return buf;
}

bool LoadTraffic(const std::string& file, std::vector<TrafficRecord>* out, std::string* error) {
  out->clear();
  files::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // A missing file is treated as success with no records.
    if (errno == ENOENT) return true;
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  // One byte more than the limit is read, so a file over kMaxFile shows up as got > kMaxFile
  // instead of being silently cut.
  std::string bytes(kMaxFile + 1, '\0');
  size_t got = 0;
  if (files::ReadAll(fd.get(), bytes.data(), bytes.size(), &got) != 0) {
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  if (got > kMaxFile) {
    *error = file + ": larger than " + std::to_string(kMaxFile) + " bytes";
    return false;
  }
  bytes.resize(got);
  size_t at = 0, line_no = 0, bad = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    // A final '\n' moves at to the size, so no empty last line is parsed. An empty file never
    // reaches the magic check and loads as no records.
    at = end + 1;
    if (++line_no == 1) {
      if (line != kMagic) {
        *error = file + ": not a statistics file";
        return false;
      }
      continue;
    }
    std::vector<std::string> f;
    size_t from = 0;
    while (true) {
      size_t tab = line.find('\t', from);
      // Empty fields are kept, so "a\t\tb" gives three fields, and a valid line needs exactly
      // eight tabs.
      f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    TrafficRecord r;
    TrafficCounts& c = r.counts;
    if (f.size() != 9 || !ValidDay(f[0]) || (f[1] != "area" && f[1] != "link") ||
        !ValidName(f[2]) || !ParseU64(f[3], &c.in) || !ParseU64(f[4], &c.out) ||
        !ParseU64(f[5], &c.dupes) || !ParseU64(f[6], &c.bad) || !ParseU64(f[7], &c.bytes_in) ||
        !ParseU64(f[8], &c.bytes_out)) {
      // A bad line is counted and skipped, so one damaged line does not lose the rest of the file.
      ++bad;
      continue;
    }
    r.day = f[0];
    r.kind = f[1] == "area" ? TrafficKind::kArea : TrafficKind::kLink;
    r.name = f[2];
    out->push_back(std::move(r));
  }
  if (bad > 0) k::Log("stats.lines.dropped", {file, std::to_string(bad)});
  return true;
}

void TrafficCounter::Save(time_t now) const {
  if (counts_.empty()) return;
  // A non-numeric value also gives 0 through atoi, and so turns saving off.
  int days = std::atoi(KernelKey("Stats.Days").c_str());
  if (days <= 0) return;  // 0: no statistics kept
  std::string file = StatsFile();
  std::vector<TrafficRecord> records;
  std::string error;
  if (!LoadTraffic(file, &records, &error)) {
    // An unreadable file is left for the sysop to look at; this run's counts are lost, not it.
    k::Log("stats.unreadable", {error});
    return;
  }
  std::string today = DayOf(now);
  // Goes days-1 whole days back: with Stats.Days at 7 the window is today and the six days before
  // it.
  std::string oldest = DayOf(now - static_cast<time_t>(days - 1) * 86400);
  std::map<std::tuple<std::string, TrafficKind, std::string>, TrafficCounts> merged;
  for (const TrafficRecord& r : records)
    if (r.day >= oldest && r.day <= today) merged[{r.day, r.kind, r.name}].Add(r.counts);
  for (const auto& [key, c] : counts_)
    if (!c.empty() && ValidName(key.second)) merged[{today, key.first, key.second}].Add(c);
  // The map orders output by day, then kind, then name, and writes each key once.
  std::string bytes = std::string(kMagic) + "\n";
  for (const auto& [key, c] : merged) {
    const auto& [day, kind, name] = key;
    bytes += day + "\t" + KindName(kind) + "\t" + name;
    for (uint64_t v : {c.in, c.out, c.dupes, c.bad, c.bytes_in, c.bytes_out})
      bytes += "\t" + std::to_string(v);
    bytes += "\n";
  }
  // A write failure is only logged; Save returns no status to its caller.
  if (int e = files::ReplaceFile(file, bytes, /*sync=*/true); e != 0)
    k::Log("stats.unwritable", {file, std::strerror(e)});
}

}  // namespace tv::kernel
