// `stats [DAYS] [--json]`: the traffic that import and export counted (kernel/stats/
// traffic_stats.h), per area and per link, for today and for the last DAYS days (7 when not
// given; today among them): a table on the console, or one JSON object for scripts.
#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "kernel/commands/commands.h"
#include "kernel/kernel_state.h"
#include "kernel/stats/traffic_stats.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// Used when no DAYS argument is given; a window of 7 covers today and the six days before it.
constexpr int kDefaultDays = 7;
// The largest DAYS accepted; together with the six-character limit in CmdStats, strtol never gets
// a number large enough to overflow.
constexpr int kMostDays = 3660;

// One output line per (kind, name): the counts of today alone and the sum over the whole window.
struct Row {
  TrafficKind kind;
  std::string name;
  TrafficCounts today, days;
};

// The order here must match kFieldNames, since JsonCounts and the table header pair them by index.
std::vector<uint64_t> Fields(const TrafficCounts& c) {
  return {c.in, c.out, c.dupes, c.bad, c.bytes_in, c.bytes_out};
}

const char* const kFieldNames[] = {"in", "out", "dupes", "bad", "bytes_in", "bytes_out"};

// A JSON string of CP866 text: bytes above 0x7F are given as \u00XX, so the output stays ASCII
// and a script gets every byte back.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Gives an object such as {"in": 3, "out": 0, "dupes": 1, ...} with the six fields in kFieldNames
// order.
std::string JsonCounts(const TrafficCounts& c) {
  std::string out = "{";
  std::vector<uint64_t> f = Fields(c);
  for (size_t i = 0; i < f.size(); ++i)
    out += std::string(i ? ", " : "") + "\"" + kFieldNames[i] + "\": " + std::to_string(f[i]);
  return out + "}";
}

}  // namespace

int CmdStats(const CommandArgs& args) {
  int days = kDefaultDays;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
      continue;
    }
    char* end = nullptr;
    // An empty or over-long word gets -1 without calling strtol, leaving end null; the v < 1 test
    // below comes first, so end is not read in that case.
    long v = a.empty() || a.size() > 6 ? -1 : std::strtol(a.c_str(), &end, 10);
    // "7x" stops strtol at 'x' and is rejected by the end check; "0" and negative numbers fail the
    // range check.
    if (v < 1 || v > kMostDays || *end != '\0') {
      k::Log("stats.usage", {a});
      return kExitUsage;
    }
    // When several numbers are given, the last one wins.
    days = static_cast<int>(v);
  }
  std::vector<TrafficRecord> records;
  std::string error;
  if (!LoadTraffic(StatsFile(), &records, &error)) {
    k::Log("stats.unreadable", {error});
    return kExitIoErr;
  }
  time_t now = time(nullptr);
  std::string today = DayOf(now);
  // With days = 7, oldest is six days of seconds before now, so the window is today plus six
  // earlier days.
  std::string oldest = DayOf(now - static_cast<time_t>(days - 1) * 86400);
  // Keyed by (kind, name), so the records of one pair merge into one Row and rows come out sorted
  // by kind, then name.
  std::map<std::pair<TrafficKind, std::string>, Row> rows;
  for (const TrafficRecord& r : records) {
    if (r.day < oldest || r.day > today) continue;
    // operator[] makes an empty Row the first time a pair is seen, which is why kind and name are
    // set here.
    Row& row = rows[{r.kind, r.name}];
    row.kind = r.kind;
    row.name = r.name;
    row.days.Add(r.counts);
    if (r.day == today) row.today.Add(r.counts);
  }
  if (json) {
    std::string out = "{\"today\": \"" + today + "\", \"from\": \"" + oldest +
                      "\", \"days\": " + std::to_string(days);
    // Areas are written before links; a kind with no rows still gets an empty array.
    for (TrafficKind kind : {TrafficKind::kArea, TrafficKind::kLink}) {
      out += std::string(", \"") + (kind == TrafficKind::kArea ? "areas" : "links") + "\": [";
      bool first = true;
      for (const auto& [key, row] : rows) {
        if (row.kind != kind) continue;
        out += std::string(first ? "" : ", ") + "{\"name\": " + JsonString(row.name) +
               ", \"today\": " + JsonCounts(row.today) + ", \"days\": " + JsonCounts(row.days) +
               "}";
        first = false;
      }
      out += "]";
    }
    // Shown under -q too: a script runs `trelvane -q stats --json` and reads nothing else.
    ConsoleWrite(out + "}", true, /*force=*/true);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> table;
  // The second label sits in column 8, where the window's group of six counts starts.
  table.push_back({"", "", "today", "", "", "", "", "", "last " + std::to_string(days) + " days"});
  table.push_back({"kind", "name"});
  for (int twice = 0; twice < 2; ++twice)
    for (const char* f : kFieldNames) table.back().push_back(f);
  for (const auto& [key, row] : rows) {
    std::vector<std::string> cells = {KindName(row.kind), row.name};
    for (const TrafficCounts* c : {&row.today, &row.days})
      for (uint64_t v : Fields(*c)) cells.push_back(std::to_string(v));
    table.push_back(std::move(cells));
  }
  // 14 columns: kind, name and two groups of six counts; widths skip row 0, so the "last N days"
  // label may run past its column.
  std::vector<size_t> w(14, 0);
  for (size_t r = 1; r < table.size(); ++r)
    for (size_t i = 0; i < table[r].size(); ++i) w[i] = std::max(w[i], table[r][i].size());
  for (size_t r = 0; r < table.size(); ++r) {
    std::string line;
    for (size_t i = 0; i < table[r].size(); ++i) {
      // The wider separator marks the start of the window group.
      if (i > 0) line += i == 8 ? "  |  " : "  ";
      // From row 1 on, count columns are right-aligned (including their header names); the top row
      // is left-aligned.
      bool number = i >= 2 && r >= 1;
      line += number ? PadLeftTo(table[r][i], ' ', w[i]) : PadRightTo(table[r][i], ' ', w[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    ConsoleWrite(line, true);
  }
  // The header is still printed when no record fell in the window.
  if (rows.empty()) k::Log("stats.none", {std::to_string(days)});
  return kExitOk;
}

}  // namespace tv::kernel
