// The outbound side of the real kernel: bundles in the inbound unpacked with the real zip and
// tossed, mail gathered for a link moved out at the end of `import`, and the `outbound` table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "tests/postor_packet_reader.h"
#include "tests/support/harness.h"
#include "trelvane/fd_io.h"

namespace tv::test {
namespace {

using kernel::BaseStatus;
using kernel::BaseType;
using kernel::StoredMessage;

void PutU16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// A type 2+ packet from 2:5020/1 to 2:5020/230 with one ROBOTS echomail message per subject.
std::string EchoPacket(const std::vector<std::string>& subjects) {
  std::string p;
  for (unsigned v : {1u, 230u, 2026u, 11u, 14u, 3u, 0u, 0u, 0u, 2u, 5020u, 5020u}) PutU16(&p, v);
  p += std::string("\xFE\x01", 2) + std::string(8, '\0');
  for (unsigned v : {2u, 2u, 0u, 0x0100u}) PutU16(&p, v);
  p += std::string("\xFE\x00", 2);
  for (unsigned v : {1u, 2u, 2u, 0u, 0u}) PutU16(&p, v);
  p += std::string(4, '\0');
  for (const std::string& s : subjects) {
    for (unsigned v : {2u, 1u, 230u, 5020u, 5020u, 0u, 0u}) PutU16(&p, v);
    p += std::string("14 Dec 26  03:00:00\0", 20);
    p += std::string("All\0Robot\0", 10) + s + '\0';
    p += "AREA:ROBOTS\r\x01MSGID: 2:5020/1 " + s + "\rHello\r * Origin: r (2:5020/1)\r";
    p += "SEEN-BY: 5020/1 230\r";
    p.push_back('\0');
  }
  p += std::string(2, '\0');
  return p;
}

std::vector<std::string> Subjects(const fs::path& jam) {
  std::vector<std::string> out;
  BaseStatus st;
  auto base = kernel::OpenMessageBase(BaseType::kJam, jam.string(), &st);
  if (base == nullptr) return out;
  for (uint32_t n : base->Numbers()) {
    StoredMessage m;
    if (base->Read(n, &m).ok) out.push_back(m.subject);
  }
  return out;
}

std::string Config() {
  return "Address 2:5020/230\nOutbound out\nInclude " TV_SOURCE_DIR
         "/examples/conf/archivers.cfg\n"
         "Inbound.Insecure insecure\n"
         "Link 2:5020/1\n  Packer ZIP\nEnd\nLink 2:5020/2\n  Flavour Crash\nEnd\n"
         "Area ROBOTS\n  Type Jam\n  Path jam/robots\n  Links 2:5020/1\nEnd\n";
}

// Zips `files` (name, bytes) into `bundle` with the real zip.
void Zip(const fs::path& bundle, const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir work;
  std::string names;
  for (const auto& [name, bytes] : files) {
    WriteFile(work / name, bytes);
    names += " '" + name + "'";
  }
  fs::create_directories(bundle.parent_path());
  ASSERT_EQ(
      RunShell("cd '" + work.path().string() + "' && zip -q -j '" + bundle.string() + "'" + names),
      0);
}

std::vector<std::string> ArgsOf(const RunResult& r, std::string_view id) {
  const RawLogLine* l = r.Find(id);
  return l == nullptr ? std::vector<std::string>{} : l->args;
}

// Makes the file look `seconds` old.
void Age(const fs::path& file, int seconds) {
  auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
  fs::last_write_time(file, when);
}

TEST(InboundBundles, TossedSetAsideOrRemoved) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  const fs::path good = dir / "inbound" / "ffe70000.MO0";  // any case
  const fs::path insecure = dir / "insecure" / "ffe70000.tu1";
  Zip(good, {{"a1.pkt", EchoPacket({"one", "two"})}, {"a2.PKT", EchoPacket({"three"})}});
  Zip(insecure, {{"b1.pkt", EchoPacket({"four"})}});
  WriteFile(dir / "inbound" / "garbage.mo0", "this is no archive of any kind");
  WriteFile(dir / "inbound" / "empty.sa0", "");
  Age(dir / "inbound" / "empty.sa0", 3600);  // a new empty one may be still coming
  // An unpack that a killed run finished: tossed first. One it did not finish: removed.
  const fs::path unpack = dir / "state" / "unpack";
  WriteFile(unpack / "Inbound" / "old.we0.0000abcd" / "c1.pkt", EchoPacket({"left"}));
  WriteFile(unpack / "Inbound" / "old.we1.0000abce.part" / "c2.pkt", EchoPacket({"half"}));

  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_EQ(r.exit_code, 65) << r.console;  // a bundle was set aside
  std::vector<std::string> got = Subjects(dir / "jam" / "robots");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"four", "left", "one", "three", "two"}));
  EXPECT_FALSE(fs::exists(good));
  EXPECT_FALSE(fs::exists(insecure));
  EXPECT_EQ(FilesIn(dir / "inbound"), std::vector<std::string>{"garbage.bad"});
  for (const char* key : {"Inbound", "Inbound.Insecure"})
    EXPECT_TRUE(FilesIn(unpack / key).empty()) << key;
  EXPECT_EQ(ArgsOf(r, "import.bundle.unknown"),
            std::vector<std::string>{(dir / "inbound" / "garbage.mo0").string()});
  EXPECT_EQ(ArgsOf(r, "import.bundle.empty"),
            std::vector<std::string>{(dir / "inbound" / "empty.sa0").string()});
  // Each bundle's packets unpacked under the inbound it lay in.
  std::vector<std::vector<std::string>> unpacked;
  for (const RawLogLine& l : r.log)
    if (l.id == "import.bundle.unpacked") unpacked.push_back(l.args);
  ASSERT_EQ(unpacked.size(), 2u);
  EXPECT_EQ(unpacked[0][1], "ZIP");
  EXPECT_EQ(unpacked[0][2].rfind((unpack / "Inbound" / "ffe70000.MO0.").string(), 0), 0u)
      << unpacked[0][2];
  EXPECT_EQ(unpacked[1][2].rfind((unpack / "Inbound.Insecure" / "ffe70000.tu1.").string(), 0), 0u)
      << unpacked[1][2];
  EXPECT_EQ(r.Count("import.unpack.resumed"), 1);
}

TEST(InboundBundles, ABundleThatFailsToUnpackIsSetAside) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  // A zip signature and nothing after it: no entry can be read from it.
  WriteFile(dir / "inbound" / "bad.fr0", std::string("PK\x03\x04", 4) + "broken");
  Age(dir / "inbound" / "bad.fr0", 3600);  // not one still being written
  RunResult r = RunKernel(dir.path(), {"import", (dir / "inbound" / "bad.fr0").string()});
  EXPECT_EQ(r.exit_code, 65) << r.console;
  EXPECT_EQ(ArgsOf(r, "import.bundle.damaged").at(0), (dir / "inbound" / "bad.fr0").string());
  EXPECT_EQ(FilesIn(dir / "inbound"), std::vector<std::string>{"bad.bad"});
  EXPECT_TRUE(FilesIn(dir / "state" / "unpack" / "Inbound").empty());
}

// A packet or bundle the mailer is still writing in place: it does not end where its format says
// and changed a moment ago, or another process holds it locked. It is left whole for the next
// run; an old one is handled as before (what is whole tossed, the rest set aside).
TEST(InboundFiles, OnesStillBeingWrittenWaitForTheNextRun) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  const fs::path in = dir / "inbound";
  auto cut = [](std::string bytes, size_t by) { return bytes.substr(0, bytes.size() - by); };
  std::string zipped;
  {
    TempDir z;
    Zip(z / "b.zip", {{"z.pkt", EchoPacket({"zipped"})}});
    zipped = ReadFile(z / "b.zip");
  }
  struct Case {
    const char* name;
    std::string bytes;
    int age;  // seconds since its last change
    bool locked;
    bool left;
  };
  const Case cases[] = {
      {"fresh.pkt", cut(EchoPacket({"f1", "f2"}), 30), 0, false, true},
      {"locked.pkt", cut(EchoPacket({"l1", "l2"}), 30), 3600, true, true},
      {"old.pkt", cut(EchoPacket({"o1", "o2"}), 30), 3600, false, false},
      {"whole.pkt", EchoPacket({"w1"}), 0, false, false},
      {"ffe70000.mo0", cut(zipped, 10), 0, false, true},
      {"ffe70000.tu0", cut(zipped, 10), 3600, false, false},
      {"ffe70000.we0", "", 0, false, true},
  };
  std::vector<files::UniqueFd> locks;
  for (const Case& c : cases) {
    WriteFile(in / c.name, c.bytes);
    if (c.age != 0) Age(in / c.name, c.age);
    if (c.locked) {
      locks.emplace_back(open((in / c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(flock(locks.back().get(), LOCK_EX), 0);
    }
  }
  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_EQ(r.exit_code, 65) << r.console;  // the old ones were set aside
  std::set<std::string> left;
  for (const RawLogLine& l : r.log)
    if (l.id == "import.file.unfinished") left.insert(l.args.at(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = in / c.name;
    EXPECT_EQ(left.count(path.string()), c.left ? 1u : 0u);
    if (c.left) {
      EXPECT_EQ(ReadFile(path), c.bytes);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
  std::vector<std::string> got = Subjects(dir / "jam" / "robots");
  std::sort(got.begin(), got.end());
  // The old cut bundle's packet was whole before the cut: tossed, and the bundle kept.
  EXPECT_EQ(got, (std::vector<std::string>{"o1", "w1", "zipped"}));
  EXPECT_TRUE(fs::exists(in / "old.bad"));
  EXPECT_TRUE(fs::exists(in / "ffe70000.bad"));

  // Once the writer is done (the file whole), the next run takes it.
  locks.clear();
  WriteFile(in / "fresh.pkt", EchoPacket({"f1", "f2"}));
  r = RunKernel(dir.path(), {"import"});
  EXPECT_FALSE(fs::exists(in / "fresh.pkt"));
  got = Subjects(dir / "jam" / "robots");
  EXPECT_EQ(std::count(got.begin(), got.end(), "f2"), 1);
}

TEST(OutboundCommand, ImportMovesGatheredMailAndTheTableShowsWhatWaits) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  fs::create_directories(dir / "inbound");
  const fs::path gather = dir / "state" / "outgoing";
  std::string echo = EchoPacket({"out"});
  WriteFile(gather / "2.5020.1.0" / "0000a001.pkt", echo);
  WriteFile(gather / "2.5020.2.0" / "0000a002.pkt", echo);
  WriteFile(gather / "2.5020.2.0" / "0000a003.cut", echo);
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.Count("outbound.packed"), 1);
  EXPECT_EQ(r.Count("outbound.packet.moved"), 1);
  EXPECT_EQ(r.Count("outbound.netmail.added"), 1);
  EXPECT_TRUE(FilesIn(gather / "2.5020.1.0").empty());
  EXPECT_TRUE(FilesIn(gather / "2.5020.2.0").empty());
  EXPECT_EQ(ReadFile(dir / "out" / "0000a002.pkt"), echo);
  EXPECT_EQ(ReadFile(dir / "out" / "139c0002.clo"),
            "^" + (dir / "out" / "0000a002.pkt").string() + "\n");

  // What waits now, and a busy, held link with a packet still gathered.
  WriteFile(dir / "out" / "139c0001.bsy", "1\n");
  WriteFile(dir / "out" / "139c0001.hld", "1999999999");
  WriteFile(gather / "2.5020.1.0" / "0000b001.pkt", echo);
  WriteFile(gather / "2.5020.1.0" / "0000b002.pkt.tmp", "being written");
  // A file of a file echo that waits to be listed for the busy link.
  const fs::path job = dir / "state" / "ticout" / "jobs" / "00000001aaaaaaaa";
  WriteFile(job / "file", "file echo bytes");
  WriteFile(job / "2.5020.1.0.tic", "Area NODE.FILES\r\n");
  RunResult t = RunKernel(dir.path(), {"outbound"});
  ASSERT_EQ(t.exit_code, 0) << t.console;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(t.console);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (row.size() == 6 && row[0].find(':') != std::string::npos) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 5u) << t.console;
  EXPECT_EQ(rows[0][1], "busy,held");
  EXPECT_EQ(rows[0][2], "bundle");
  EXPECT_EQ(rows[0][5].substr(0, (dir / "out").string().size()), (dir / "out").string());
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2:5020/1", "busy,held", "gathered", "-",
                                               std::to_string(echo.size()),
                                               (gather / "2.5020.1.0" / "0000b001.pkt").string()}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2:5020/1", "busy,held", "tic", "-", "15",
                                               (job / "file").string()}));
  rows.erase(rows.begin() + 2);
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2:5020/2", "-", "netmail", "Crash",
                                               std::to_string(echo.size()),
                                               (dir / "out" / "139c0002.cut").string()}));
  EXPECT_EQ(rows[3],
            (std::vector<std::string>{"2:5020/2", "-", "file", "Crash", std::to_string(echo.size()),
                                      (dir / "out" / "0000a002.pkt").string()}));
}

// The subjects of every message the mailer would send from `out`: the netmail packets, and the
// packets and bundle entries the flow files list (lines not yet done).
std::vector<std::string> SubjectsWaiting(const fs::path& out) {
  std::vector<std::string> subjects;
  auto take = [&](const std::string& bytes, const std::string& what) {
    ReadPacket p = ParsePacket(bytes);
    EXPECT_TRUE(p.ok && p.terminated && p.trailing == 0) << what << ": " << p.error;
    for (const auto& m : p.messages) subjects.push_back(m.subject);
  };
  for (const std::string& name : FilesIn(out)) {
    std::string path = (out / name).string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".out") take(ReadFile(path), path);
    if (name.size() < 4 || name.substr(name.size() - 2) != "lo") continue;  // flow files .?lo
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '~') continue;
      std::string file = line.substr(1);
      if (line[0] == '^') {
        take(ReadFile(file), file);
        continue;
      }
      TempDir x;
      EXPECT_EQ(RunShell("unzip -qq -d '" + x.path().string() + "' '" + file + "'"), 0) << file;
      for (const std::string& entry : FilesIn(x.path()))
        take(ReadFile(x / entry), file + ":" + entry);
    }
  }
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

// A run killed while its archiver works on a link's bundle: the archiver finishes on its own. The
// next run puts the packet into that same bundle again (where it replaces itself), though the
// bundle is full by now, and leaves no second copy of the mail in the outbound.
TEST(OutboundMove, AKillDuringBundlingLeavesNoSecondCopy) {
  struct Case {
    const char* name;
    const char* add;  // the Add command of the archiver the killed run uses
  };
  const Case cases[] = {
      // Killed before the archiver gets going: it outlives the run.
      {"archiver outlives the run", ",kill -9 $PPID && sleep 0.2 && zip -j -q %archive %filename"},
      // Killed after the archiver, before the packet is removed from the gathering folder.
      {"killed after the archiver", ",zip -j -q %archive %filename && kill -9 $PPID"},
  };
  std::vector<std::string> subjects;
  for (int i = 0; i < 40; ++i) subjects.push_back("m" + std::to_string(100 + i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string config = Config() + "Archiver KILLING\n  Extension zip\n  Add " + c.add +
                               "\nEnd\nLink 2:5020/3\n  Packer KILLING\n  Bundle.Size 1\nEnd\n";
    WriteConfig(dir.path(), config);
    fs::create_directories(dir / "inbound");
    const fs::path gather = dir / "state" / "outgoing" / "2.5020.3.0";
    const fs::path out = dir / "out";
    WriteFile(gather / "0000c001.pkt", EchoPacket(subjects));
    RunResult killed = RunKernel(dir.path(), {"import"});
    ASSERT_EQ(killed.exit_code, 128 + 9) << killed.console;
    // The archiver finishes the bundle; only then does the next run come.
    std::string bundle;
    for (int wait = 0; wait < 200 && bundle.empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const std::string& name : FilesIn(out))
        if (name.rfind("139c", 0) != 0) bundle = (out / name).string();
    }
    ASSERT_FALSE(bundle.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(out / "139c0003.bsy");  // as after any crash

    WriteConfig(dir.path(), Config() + "Link 2:5020/3\n  Packer ZIP\n  Bundle.Size 1\nEnd\n");
    RunResult r = RunKernel(dir.path(), {"import"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(ArgsOf(r, "outbound.pack.resumed"),
              (std::vector<std::string>{(gather / "0000c001.pkt").string(), bundle}));
    EXPECT_TRUE(FilesIn(gather).empty());
    std::vector<std::string> want = subjects;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(SubjectsWaiting(out), want);
    // Nothing in the outbound but the flow file and the bundle it lists.
    EXPECT_EQ(FilesIn(out),
              (std::vector<std::string>{fs::path(bundle).filename(), "139c0003.flo"}));
    EXPECT_EQ(ReadFile(out / "139c0003.flo"), "#" + bundle + "\n");
  }
}

// A flow file is read whole, however long the done (`~`) lines before the waiting ones: the table
// shows the bundle listed at its end and no done line, and new mail goes into that bundle.
TEST(OutboundCommand, AFlowFileOfAnySizeIsReadWhole) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  fs::create_directories(dir / "inbound");
  const fs::path out = dir / "out";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  static const char* kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  const fs::path bundle = out / (std::string("0000270e.") + kDays[tm.tm_wday] + "0");
  Zip(bundle, {{"0000a001.pkt", EchoPacket({"first"})}});
  // Sent files of many days (they still exist: the mailer keeps what it sent unprefixed).
  WriteFile(out / "sent.tic", "tic");
  std::string lines;
  while (lines.size() < (5u << 20)) lines += "~" + (out / "sent.tic").string() + "\n";
  WriteFile(out / "139c0001.flo", lines + "#" + bundle.string() + "\n");

  RunResult t = RunKernel(dir.path(), {"outbound"});
  ASSERT_EQ(t.exit_code, 0) << t.console;
  std::vector<std::vector<std::string>> rows;
  std::istringstream table(t.console);
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (row.size() == 6 && row[0] == "2:5020/1") rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 1u) << t.console;
  EXPECT_EQ(rows[0][2], "bundle");
  EXPECT_EQ(rows[0][5], bundle.string());

  WriteFile(dir / "state" / "outgoing" / "2.5020.1.0" / "0000a002.pkt", EchoPacket({"second"}));
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(
      ArgsOf(r, "outbound.packed"),
      (std::vector<std::string>{
          (dir / "state" / "outgoing" / "2.5020.1.0" / "0000a002.pkt").string(), bundle.string()}));
  EXPECT_EQ(SubjectsWaiting(out), (std::vector<std::string>{"first", "second"}));
}

TEST(OutboundMove, KilledAtRandomPointsNothingIsLostOrSentTwice) {
  TempDir dir;
  WriteConfig(dir.path(), Config());
  const fs::path gather = dir / "state" / "outgoing";
  std::vector<std::string> want;
  for (int i = 0; i < 24; ++i) {
    char name[16];
    std::string subject = "m" + std::to_string(100 + i);
    want.push_back(subject);
    const char* link = i % 3 == 0 ? "2.5020.2.0" : "2.5020.1.0";
    std::snprintf(name, sizeof name, "%08x.%s", 0xa000 + i, i % 6 == 3 ? "out" : "pkt");
    WriteFile(gather / link / name, EchoPacket({subject}));
  }
  std::sort(want.begin(), want.end());
  fs::create_directories(dir / "inbound");
  std::mt19937 rng(20261214);
  int kills = 0;
  for (int round = 0; round < 16; ++round) {
    std::uniform_int_distribution<int> us(500, 60000);
    if (RunAndKill(dir.path(), {"import"}, std::chrono::microseconds(us(rng)))) ++kills;
    // A killed run leaves its busy flags; they are cleared before the next, as after any crash.
    for (const std::string& name : FilesIn(dir / "out"))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bsy") fs::remove(dir / "out" / name);
  }
  EXPECT_GT(kills, 0);
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(FilesIn(gather / "2.5020.1.0").empty());
  EXPECT_TRUE(FilesIn(gather / "2.5020.2.0").empty());
  EXPECT_EQ(SubjectsWaiting(dir / "out"), want);
}

}  // namespace
}  // namespace tv::test
