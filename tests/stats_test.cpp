// `stats`: the traffic import and export count, per area and per link, read back through the real
// program as a table and as JSON (parsed here by a small reader of its own).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "tests/ftn_packet_writer.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

// Two links both on ECHO, and BAD as the bad area, so a message for an area that is not configured
// counts as bad.
constexpr char kNode[] = R"(
Address 2:5020/9999
BadArea BAD
Link 2:5020/1
End
Link 2:5020/2
End
Area ECHO
  Type Jam
  Path jam/echo
  Links 2:5020/1 2:5020/2
End
Area BAD
  Type Jam
  Path jam/bad
End
)";

// A JSON value, as much of JSON as the output uses: objects, arrays, strings, whole numbers.
struct Json {
  std::map<std::string, Json> object;
  std::vector<Json> array;
  std::string text;
  uint64_t number = 0;
  // Uses map::at, so a missing key throws and fails the test instead of reading a default.
  const Json& operator[](const std::string& k) const { return object.at(k); }
};

// A recursive-descent reader over s_, with at_ as the cursor; each step moves at_ past what it
// took.
class JsonReader {
 public:
  explicit JsonReader(std::string s) : s_(std::move(s)) {}
  bool Read(Json* out) {
    bool ok = Value(out);
    Blanks();
    // The value must use up the whole text, trailing blanks apart.
    return ok && at_ == s_.size();
  }

 private:
  void Blanks() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool Eat(char c) {
    Blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      // An escape other than u keeps the next char as it is, so an escaped quote or backslash
      // stays literal; u reads four hex digits into one char.
      if (c == '\\') {
        if (at_ >= s_.size()) return false;
        char e = s_[at_++];
        if (e == 'u') {
          if (at_ + 4 > s_.size()) return false;
          out->push_back(static_cast<char>(std::stoi(s_.substr(at_, 4), nullptr, 16)));
          at_ += 4;
        } else {
          out->push_back(e);
        }
      } else {
        out->push_back(c);
      }
    }
    return Eat('"');
  }
  bool Value(Json* out) {
    Blanks();
    if (at_ >= s_.size()) return false;
    if (s_[at_] == '{') {
      ++at_;
      if (Eat('}')) return true;
      do {
        std::string key;
        if (!String(&key) || !Eat(':') || !Value(&out->object[key])) return false;
      } while (Eat(','));
      return Eat('}');
    }
    if (s_[at_] == '[') {
      ++at_;
      if (Eat(']')) return true;
      do {
        out->array.emplace_back();
        if (!Value(&out->array.back())) return false;
      } while (Eat(','));
      return Eat(']');
    }
    if (s_[at_] == '"') return String(&out->text);
    // Anything else must be a run of decimal digits: negatives, fractions, true, false and null
    // are refused.
    size_t from = at_;
    while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    if (at_ == from) return false;
    out->number = std::stoull(s_.substr(from, at_ - from));
    return true;
  }
  std::string s_;
  size_t at_ = 0;
};

// Every message is from node 1 of the packet. The AREA line picks the area, and the MSGID carries
// id, so the same id twice is a dupe.
OutMessage Echo(const std::string& tag, const std::string& id) {
  OutMessage m;
  m.from_node = 1;
  m.from_name = "Sender";
  m.to_name = "All";
  m.subject = "Message " + id;
  m.lines = {"AREA:" + tag, "\x01MSGID: 2:5020/1 " + id, "Text of " + id,
             " * Origin: sender (2:5020/1)", "SEEN-BY: 5020/1"};
  return m;
}

// The JSON line of the console (log lines may come before it).
std::string JsonLine(const std::string& console) {
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '{') return line;
  return {};
}

// in, out, dupes, bad of one entry of the JSON output ("today" or "days").
std::vector<uint64_t> Counts(const Json& list, const std::string& name, const std::string& when) {
  for (const Json& e : list.array)
    if (e["name"].text == name) {
      const Json& c = e[when];
      return {c["in"].number, c["out"].number, c["dupes"].number, c["bad"].number};
    }
  // An empty vector when no entry has that name, so the comparison fails showing it.
  return {};
}

TEST(StatsTest, ImportAndExportCountedByAreaAndLink) {
  TempDir dir;
  WriteConfig(dir.path(), kNode);
  // Five messages from 2:5020/1: ECHO 1, 2 and 4 are new, the second 1 is a dupe, and NOPE is not
  // configured.
  WriteFile(
      dir / "inbound/a.pkt",
      MakePacket(1, {Echo("ECHO", "00000001"), Echo("ECHO", "00000002"), Echo("ECHO", "00000001"),
                     Echo("NOPE", "00000003"), Echo("ECHO", "00000004")}));
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  {
    // A reader writes one message into ECHO, for export.
    kernel::BaseStatus s;
    // The JAM base is opened through the kernel's own API inside its own block, so it is out of
    // scope before export runs.
    auto base = kernel::OpenMessageBase(kernel::BaseType::kJam, (dir / "jam/echo").string(), &s);
    ASSERT_NE(base, nullptr) << s.reason;
    kernel::StoredMessage m;
    m.from_name = "Sysop";
    m.to_name = "All";
    m.subject = "Local";
    m.date_text = "14 Dec 26  12:00:00";
    m.attributes = kernel::kAttrLocal;
    m.lines = {"\x01MSGID: 2:5020/9999 00000005", "Written here", " * Origin: here (2:5020/9999)"};
    uint32_t n = 0;
    ASSERT_TRUE(base->Append(m, &n).ok);
  }
  r = RunKernel(dir.path(), {"export"});
  ASSERT_EQ(r.exit_code, 0) << r.console;

  // DAYS is 3 here; the JSON line may follow log lines.
  r = RunKernel(dir.path(), {"stats", "3", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  Json json;
  ASSERT_TRUE(JsonReader(JsonLine(r.console)).Read(&json)) << r.console;
  EXPECT_EQ(json["days"].number, 3u);
  const Json& areas = json["areas"];
  const Json& links = json["links"];
  using V = std::vector<uint64_t>;
  for (const char* when : {"today", "days"}) {
    // ECHO has 3 in, 1 dupe and 1 out, the local message. NOPE only counts 1 bad. Link 1 sent all
    // 5 and gets the local message back. Link 2 sent nothing and gets the 3 imported messages plus
    // the local one, 4 out.
    EXPECT_EQ(Counts(areas, "ECHO", when), (V{3, 1, 1, 0})) << when;
    EXPECT_EQ(Counts(areas, "NOPE", when), (V{0, 0, 0, 1})) << when;
    EXPECT_EQ(Counts(links, "2:5020/1.0", when), (V{5, 1, 1, 1})) << when;
    EXPECT_EQ(Counts(links, "2:5020/2.0", when), (V{0, 4, 0, 0})) << when;
  }
  // Only that bytes were counted is checked, not how many.
  for (const Json& e : links.array)
    if (e["name"].text == "2:5020/2.0") {
      EXPECT_GT(e["today"]["bytes_out"].number, 0u);
    }
  for (const Json& e : areas.array)
    if (e["name"].text == "ECHO") {
      EXPECT_GT(e["today"]["bytes_in"].number, 0u);
    }

  // The table says the same: the row of ECHO, today's columns then the days'.
  r = RunKernel(dir.path(), {"stats"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::istringstream lines(r.console);
  std::string line;
  std::vector<std::string> echo;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    // Words split on blanks, so the row reads: area, ECHO, today's four counts, two further
    // columns, a bar, then the same for the days.
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 2 && w[0] == "area" && w[1] == "ECHO") echo = w;
  }
  ASSERT_EQ(echo.size(), 15u) << r.console;
  EXPECT_EQ(std::vector<std::string>(echo.begin() + 2, echo.begin() + 6),
            (std::vector<std::string>{"3", "1", "1", "0"}));
  EXPECT_EQ(echo[8], "|");
  EXPECT_EQ(std::vector<std::string>(echo.begin() + 9, echo.begin() + 13),
            (std::vector<std::string>{"3", "1", "1", "0"}));
}

// Lines of other days: those within DAYS are summed, older ones are not shown and are dropped
// when the file is next written; a line that does not parse is dropped with a log line; a bad
// DAYS is refused.
TEST(StatsTest, OldDaysAndBadLines) {
  TempDir dir;
  // Ten days are kept, so the line of two days ago counts and the one of twenty days ago does not.
  WriteConfig(dir.path(), std::string(kNode) + "Stats.Days 10\n");
  time_t now = time(nullptr);
  // The local date back days before now, in the YYYY-MM-DD form the stats file uses.
  auto day = [&](int back) {
    time_t t = now - back * 86400;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  // After a version line, each line is tab-separated: date, kind, name, then in, out, dupes, bad
  // and two more numbers.
  WriteFile(dir / "state/stats", "trelvane-stats 1\n" + day(2) +
                                     "\tarea\tECHO\t7\t0\t0\t0\t700\t0\n" + day(20) +
                                     "\tarea\tECHO\t100\t0\t0\t0\t9\t0\n" + "garbage line\n");
  RunResult r = RunKernel(dir.path(), {"stats", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("stats.lines.dropped"));
  Json json;
  ASSERT_TRUE(JsonReader(JsonLine(r.console)).Read(&json)) << r.console;
  using V = std::vector<uint64_t>;
  // Only the 7 of two days ago is summed, not the 100 of twenty days ago; nothing is from today.
  EXPECT_EQ(Counts(json["areas"], "ECHO", "days"), (V{7, 0, 0, 0}));
  EXPECT_EQ(Counts(json["areas"], "ECHO", "today"), (V{0, 0, 0, 0}));

  // The import rewrites the stats file: today gets a line with 1 in, the day within ten days
  // stays, and the old day and the garbage go.
  WriteFile(dir / "inbound/a.pkt", MakePacket(1, {Echo("ECHO", "00000001")}));
  ASSERT_EQ(RunKernel(dir.path(), {"import"}).exit_code, 0);
  std::string file = ReadFile(dir / "state/stats");
  EXPECT_EQ(file.find(day(20)), std::string::npos) << file;
  EXPECT_EQ(file.find("garbage"), std::string::npos) << file;
  EXPECT_NE(file.find(day(2) + "\tarea\tECHO\t7\t"), std::string::npos) << file;
  EXPECT_NE(file.find(day(0) + "\tarea\tECHO\t1\t"), std::string::npos) << file;

  // Zero, a negative, a non-number and a very large value are each refused with usage exit 64.
  for (const char* bad : {"0", "-3", "x", "99999999"}) {
    r = RunKernel(dir.path(), {"stats", bad});
    EXPECT_EQ(r.exit_code, 64) << bad;
    EXPECT_TRUE(r.Has("stats.usage")) << bad;
  }
}

}  // namespace
}  // namespace tv::test
