// Moving gathered mail into the outbound through the kernel's own configuration, log and ARCHIVER
// service, in this process; bundles are made by the real zip and listed back with unzip, packets
// are read back with the tests' own packet reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "kernel/config.h"
#include "kernel/exit_codes.h"
#include "kernel/kernel_state.h"
#include "kernel/log.h"
#include "kernel/records.h"
#include "kernel/services/builtin_services.h"
#include "kernel/transit/bso.h"
#include "kernel/transit/busy_flag.h"
#include "kernel/transit/flow_file.h"
#include "kernel/transit/move_gathered.h"
#include "tests/postor_packet_reader.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

int32_t RunShell(const uint8_t* command) {
  int code = test::RunShell(std::string(reinterpret_cast<const char*>(command + 1), command[0]));
  return code < 0 ? 127 : code;
}

void PutU16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// A type 2+ packet from 2:5020/230 to `to` with one netmail message per subject; `filler` bytes
// of text that does not compress (so that bundle sizes follow packet sizes).
std::string Packet(const FtnAddress& to, const std::vector<std::string>& subjects,
                   size_t filler = 0, unsigned seed = 1) {
  std::string p;
  for (unsigned v :
       {230u, unsigned(to.node), 2026u, 11u, 14u, 3u, 0u, 0u, 0u, 2u, 5020u, unsigned(to.net)})
    PutU16(&p, v);
  p += std::string("\xFE\x01", 2);
  p += std::string("PW\0\0\0\0\0\0", 8);
  for (unsigned v : {2u, unsigned(to.zone), 0u, 0x0100u}) PutU16(&p, v);
  p += std::string("\xFE\x00", 2);
  PutU16(&p, 1);
  for (unsigned v : {2u, unsigned(to.zone), 0u, unsigned(to.point)}) PutU16(&p, v);
  p += std::string(4, '\0');
  std::mt19937 random(seed);
  for (const std::string& subject : subjects) {
    for (unsigned v : {2u, 230u, unsigned(to.node), 5020u, unsigned(to.net), 0u, 0u}) PutU16(&p, v);
    p += std::string("14 Dec 26  03:00:00\0", 20);
    p += std::string("Sysop\0Robot\0", 12) + subject + '\0';
    p += "Hello\r";
    for (size_t i = 0; i < filler; ++i) p.push_back(static_cast<char>(1 + random() % 255));
    p += "\r";
    p.push_back('\0');
  }
  p += std::string(2, '\0');
  return p;
}

std::vector<std::string> SubjectsOf(const std::string& bytes) {
  test::ReadPacket p = test::ParsePacket(bytes);
  EXPECT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.terminated);
  EXPECT_EQ(p.trailing, 0u);
  std::vector<std::string> out;
  for (const auto& m : p.messages) out.push_back(m.subject);
  return out;
}

// The names in a zip bundle, by unzip.
std::vector<std::string> BundleEntries(const fs::path& bundle) {
  std::vector<std::string> names;
  std::string command = "unzip -Z1 '" + bundle.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string name = line;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.push_back(name);
  }
  pclose(pipe);
  std::sort(names.begin(), names.end());
  return names;
}

std::string DayOf(std::time_t t) {
  static const char* kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  std::tm tm{};
  localtime_r(&t, &tm);
  return kDays[tm.tm_wday];
}

void SetAge(const fs::path& file, std::time_t now, std::time_t age) {
  struct timeval times[2] = {{now - age, 0}, {now - age, 0}};
  ASSERT_EQ(utimes(file.c_str(), times), 0) << file;
}

// A pid that named a process a moment ago and names none now.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// The harness makes 2:5020/9999 our main address.
constexpr char kConfig[] = R"(Outbound @OUT@
Include @SRC@/examples/conf/archivers.cfg
Link 2:5020/1
  Packer ZIP
  Bundle.Size 2
  Packet.Size 1
End
Link 2:5020/2
End
Link 2:5020/230.5
  Flavour Hold
End
)";

const FtnAddress kZipLink{2, 5020, 1, 0};
const FtnAddress kPlainLink{2, 5020, 2, 0};
const FtnAddress kPoint{2, 5020, 230, 5};

class OutboundMove : public ::testing::Test {
 protected:
  void SetUp() override {
    kernelInit();
    Load("");
    record_.executeCommand = RunShell;
    tv::kernel::Run().record = &record_;
    now_ = std::time(nullptr);
  }
  void TearDown() override {
    ServicesStop();
    LogClose();
    ConfigReset();
    tv::kernel::Run().record = nullptr;
  }
  void Load(const std::string& extra, const std::string& outbound = "out") {
    ServicesStop();
    LogClose();
    ConfigReset();
    std::string text = std::string(kConfig) + extra;
    text.replace(text.find("@SRC@"), 5, TV_SOURCE_DIR);
    text.replace(text.find("@OUT@"), 5, outbound);
    fs::path cfg = test::WriteConfig(dir_.path(), text);
    std::string error;
    ASSERT_TRUE(ConfigLoad(cfg.string(), &error)) << error;
    LogOpen({"", (dir_ / "raw.log").string(), ""});
  }
  fs::path Gather(const FtnAddress& a) {
    return dir_ / "state" / "outgoing" /
           (std::to_string(a.zone) + "." + std::to_string(a.net) + "." + std::to_string(a.node) +
            "." + std::to_string(a.point));
  }
  fs::path Out() { return dir_ / "out"; }
  std::vector<test::RawLogLine> Log() { return test::ReadRawLog(dir_ / "raw.log"); }
  // The arguments of every log line with `id`.
  std::vector<std::vector<std::string>> Logged(std::string_view id) {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : Log())
      if (l.id == id) out.push_back(l.args);
    return out;
  }
  std::vector<std::string> FlowLines(const fs::path& flow) {
    std::vector<std::string> out;
    for (const FlowLine& l : ReadFlowFile(flow.string()))
      out.push_back((l.prefix ? std::string(1, l.prefix) : "") + l.path);
    return out;
  }

  test::TempDir dir_;
  LauncherRecord record_{};
  std::time_t now_ = 0;
};

TEST_F(OutboundMove, NetmailIsAddedToTheLinksPacketAndANewOneTakesTheGatheredWhole) {
  // An existing .out of the plain link: its header (password OLD) stays, the messages follow.
  std::string old = Packet(kPlainLink, {"old one"});
  old.replace(26, 3, "OLD");
  test::WriteFile(Out() / "139c0002.out", old);
  test::WriteFile(Gather(kPlainLink) / "0000a001.out", Packet(kPlainLink, {"n1", "n2"}));
  test::WriteFile(Gather(kPlainLink) / "0000a002.cut", Packet(kPlainLink, {"crash"}));
  // The point has no netmail packet yet.
  std::string whole = Packet(kPoint, {"to the point"});
  test::WriteFile(Gather(kPoint) / "0000a003.hut", whole);

  EXPECT_EQ(MoveGatheredMailAt(now_), 0);

  std::string out = test::ReadFile(Out() / "139c0002.out");
  EXPECT_EQ(SubjectsOf(out), (std::vector<std::string>{"old one", "n1", "n2"}));
  EXPECT_EQ(out.substr(26, 3), "OLD");
  EXPECT_EQ(SubjectsOf(test::ReadFile(Out() / "139c0002.cut")), std::vector<std::string>{"crash"});
  EXPECT_EQ(test::ReadFile(Out() / "139c00e6.pnt" / "00000005.hut"), whole);
  EXPECT_TRUE(test::FilesIn(Gather(kPlainLink)).empty());
  EXPECT_TRUE(test::FilesIn(Gather(kPoint)).empty());
  EXPECT_FALSE(fs::exists(Out() / "139c0002.bsy"));
  EXPECT_EQ(Logged("outbound.netmail.added").size(), 3u);
  // No temporary file stays behind.
  for (const std::string& name : test::FilesIn(Out()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(OutboundMove, NetmailAppendedByARunThatStoppedBeforeRemovingItIsNotAddedTwice) {
  std::string old = Packet(kPlainLink, {"old"});
  std::string gathered = Packet(kPlainLink, {"new"});
  // The outbound packet already holds the gathered messages; the gathered file is still there.
  std::string done = old.substr(0, old.size() - 2) + gathered.substr(58);
  test::WriteFile(Out() / "139c0002.out", done);
  test::WriteFile(Gather(kPlainLink) / "0000a001.out", gathered);
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(test::ReadFile(Out() / "139c0002.out"), done);
  EXPECT_FALSE(fs::exists(Gather(kPlainLink) / "0000a001.out"));
  // Another packet is added as usual.
  test::WriteFile(Gather(kPlainLink) / "0000a002.out", Packet(kPlainLink, {"next"}));
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(SubjectsOf(test::ReadFile(Out() / "139c0002.out")),
            (std::vector<std::string>{"old", "new", "next"}));
}

TEST_F(OutboundMove, ANetmailPacketWithoutItsEndIsLeftAlone) {
  std::string old = Packet(kPlainLink, {"old"});
  old.resize(old.size() - 3);  // cut inside the last message
  test::WriteFile(Out() / "139c0002.out", old);
  std::string gathered = Packet(kPlainLink, {"new"});
  test::WriteFile(Gather(kPlainLink) / "0000a001.out", gathered);
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(test::ReadFile(Out() / "139c0002.out"), old);
  EXPECT_EQ(test::ReadFile(Gather(kPlainLink) / "0000a001.out"), gathered);
  auto bad = Logged("outbound.netmail.bad");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0][1], (Out() / "139c0002.out").string());
}

TEST_F(OutboundMove, PacketsGoIntoBundlesThatRotateBySizeEmptinessAndDay) {
  const std::string day = DayOf(now_);
  const fs::path b0 = Out() / ("0000270e." + day + "0");
  const fs::path b1 = Out() / ("0000270e." + day + "1");
  const fs::path b2 = Out() / ("0000270e." + day + "2");
  const fs::path flow = Out() / "139c0001.flo";
  // Four packets of about 600 bytes against a 2 KB limit: they cannot all share one bundle.
  std::vector<std::string> names;
  for (unsigned i = 0; i < 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "0000b00%u.pkt", i);
    names.push_back(name);
    test::WriteFile(Gather(kZipLink) / name, Packet(kZipLink, {"echo"}, 560, i + 1));
  }
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  std::vector<std::string> first = BundleEntries(b0), second = BundleEntries(b1);
  EXPECT_GE(first.size(), 2u);
  EXPECT_GE(second.size(), 1u);
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, names);  // each packet once
  EXPECT_FALSE(fs::exists(b2));
  EXPECT_TRUE(test::FilesIn(Gather(kZipLink)).empty());
  // Listed once each, truncate-after-send, absolute.
  EXPECT_EQ(FlowLines(flow), (std::vector<std::string>{"#" + b0.string(), "#" + b1.string()}));

  // The mailer sent both: truncated to 0 bytes, lines marked done. A new packet may not go into
  // either (the link may still hold unprocessed files of those names).
  fs::resize_file(b0, 0);
  fs::resize_file(b1, 0);
  std::string lines = test::ReadFile(flow);
  for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) lines[at] = '~';
  test::WriteFile(flow, lines);
  test::WriteFile(Gather(kZipLink) / "0000c001.pkt", Packet(kZipLink, {"after"}, 10));
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(fs::file_size(b0), 0u);
  EXPECT_EQ(fs::file_size(b1), 0u);
  EXPECT_EQ(BundleEntries(b2), std::vector<std::string>{"0000c001.pkt"});
  EXPECT_EQ(FlowLines(flow).back(), "#" + b2.string());

  // The next day the extension follows the weekday; a week later an empty bundle of more than a
  // day ago gives its name to a new one.
  std::time_t tomorrow = now_ + 24 * 3600;
  const fs::path next = Out() / ("0000270e." + DayOf(tomorrow) + "0");
  test::WriteFile(Gather(kZipLink) / "0000c002.pkt", Packet(kZipLink, {"tomorrow"}, 10));
  EXPECT_EQ(MoveGatheredMailAt(tomorrow), 0);
  EXPECT_EQ(BundleEntries(next), std::vector<std::string>{"0000c002.pkt"});
  EXPECT_EQ(BundleEntries(b2), std::vector<std::string>{"0000c001.pkt"});

  test::WriteFile(Gather(kZipLink) / "0000c003.pkt", Packet(kZipLink, {"next week"}, 10));
  EXPECT_EQ(MoveGatheredMailAt(now_ + 7 * 24 * 3600), 0);
  EXPECT_EQ(BundleEntries(b0), std::vector<std::string>{"0000c003.pkt"});
  auto renewed = Logged("outbound.bundle.renewed");
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0][0], b0.string());
}

// A link's gathered packets go out joined, up to its Packet.Size (a link whose bundles the node
// writes itself takes them as entries as they are: nothing to read back); a join a killed run
// left half done is finished, never doubled.
TEST_F(OutboundMove, GatheredPacketsAreJoinedBeforeTheyGoOut) {
  std::vector<std::string> subjects;
  for (unsigned i = 0; i < 5; ++i) {
    subjects.push_back("small " + std::to_string(i));
    test::WriteFile(Gather(kPlainLink) / ("0000f00" + std::to_string(i) + ".pkt"),
                    Packet(kPlainLink, {subjects.back()}, 10));
  }
  // What a run killed in the middle of a join left: the joined packet has its name, one of the
  // two packets it replaces is still there, and so is the journal.
  std::string joined = Packet(kPlainLink, {"left a", "left b"}, 10);
  test::WriteFile(Gather(kPlainLink) / "0000f0aa.pkt", joined);
  test::WriteFile(Gather(kPlainLink) / "0000f0a1.pkt", Packet(kPlainLink, {"left a"}, 10));
  test::WriteFile(Gather(kPlainLink) / "join.journal",
                  "0000f0aa.pkt\n0000f0a1.pkt\n0000f0a2.pkt\n");
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_TRUE(test::FilesIn(Gather(kPlainLink)).empty());
  std::vector<std::string> lines = FlowLines(Out() / "139c0002.flo");
  ASSERT_EQ(lines.size(), 1u);  // all of it joined into one packet
  test::ReadPacket p = test::ParsePacket(test::ReadFile(lines[0].substr(1)));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.terminated);
  std::vector<std::string> got;
  for (const test::ReadMessage& m : p.messages) got.push_back(m.subject);
  std::vector<std::string> want = {"small 0", "small 1", "small 2", "small 3",
                                   "small 4", "left a",  "left b"};
  EXPECT_EQ(got, want);  // each once, in the order of the names
}

// A long run leaves a large packet a round for a busy link: it goes out as it was gathered (the
// same file, renamed, not written again); the small ones between them are joined, and the mail
// keeps its order.
TEST_F(OutboundMove, LargePacketsGoOutAsTheyWereGatheredAndSmallOnesAreJoined) {
  struct Gathered {
    std::string stem, subject;
    size_t filler;
  };
  const std::vector<Gathered> gathered = {{"0000f101", "big 1", 1200 << 10},
                                          {"0000f102", "small 2", 100},
                                          {"0000f103", "small 3", 100},
                                          {"0000f104", "big 4", 1100 << 10},
                                          {"0000f105", "small 5", 100}};
  std::map<std::string, ino_t> inode;  // of each big packet, by its first subject
  for (const Gathered& g : gathered) {
    fs::path path = Gather(kPlainLink) / (g.stem + ".pkt");
    test::WriteFile(path, Packet(kPlainLink, {g.subject}, g.filler));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    inode[g.subject] = st.st_ino;
  }
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_TRUE(test::FilesIn(Gather(kPlainLink)).empty());
  std::vector<std::vector<std::string>> got;
  for (const std::string& line : FlowLines(Out() / "139c0002.flo")) {
    ASSERT_EQ(line[0], '^');
    got.push_back(SubjectsOf(test::ReadFile(line.substr(1))));
    struct stat st {};
    ASSERT_EQ(stat(line.substr(1).c_str(), &st), 0);
    if (got.back().front().rfind("big", 0) == 0) {
      EXPECT_EQ(st.st_ino, inode[got.back().front()]) << line;
    }
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"big 1"}, {"small 2", "small 3"}, {"big 4"}, {"small 5"}}));
}

TEST_F(OutboundMove, APacketAddedAgainAfterACrashIsInTheBundleOnce) {
  // A run that stopped after the archiver and before the gathered packet was removed: the bundle
  // is listed and holds the packet, which is still gathered.
  std::string day = DayOf(now_);
  fs::path b0 = Out() / ("0000270e." + day + "0");
  std::string pkt = Packet(kZipLink, {"once"}, 10);
  test::WriteFile(Gather(kZipLink) / "0000d001.pkt", pkt);
  fs::create_directories(Out());
  ASSERT_EQ(test::RunShell("cd '" + Gather(kZipLink).string() + "' && zip -q '" + b0.string() +
                           "' 0000d001.pkt"),
            0);
  test::WriteFile(Out() / "139c0001.flo", "#" + b0.string() + "\n");
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(BundleEntries(b0), std::vector<std::string>{"0000d001.pkt"});
  EXPECT_EQ(test::ReadFile(Out() / "139c0001.flo"), "#" + b0.string() + "\n");
}

TEST_F(OutboundMove, WithoutAPackerThePacketIsListedForRemovalAfterSending) {
  std::string a = Packet(kPlainLink, {"a"}), b = Packet(kPlainLink, {"b"});
  test::WriteFile(Gather(kPlainLink) / "0000e001.pkt", a);
  test::WriteFile(Out() / "139c0002.flo", "/some/file.tic");  // no line end
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(test::ReadFile(Out() / "0000e001.pkt"), a);
  // A file of the same name, something else, already waits in the outbound: ours gets a new name.
  test::WriteFile(Gather(kPlainLink) / "0000e002.pkt", b);
  test::WriteFile(Out() / "0000e002.pkt", "other");
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(test::ReadFile(Out() / "0000e002.pkt"), "other");
  std::vector<std::string> lines = FlowLines(Out() / "139c0002.flo");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "/some/file.tic");
  EXPECT_EQ(lines[1], "^" + (Out() / "0000e001.pkt").string());
  ASSERT_EQ(lines[2].rfind("^" + Out().string() + "/", 0), 0u) << lines[2];
  EXPECT_EQ(test::ReadFile(lines[2].substr(1)), b);
  EXPECT_TRUE(test::FilesIn(Gather(kPlainLink)).empty());
}

// What a run gathered for a link goes out as few packets as Packet.Size allows, with a Packer or
// without; a bundle takes a packet only while both stay within Bundle.Size, 500 KB when the link
// names none.
TEST_F(OutboundMove, ARunsMailGoesOutJoinedAndBundlesStopAtTheirSize) {
  Load("Link 2:5020/3\n  Packer ZIP\n  Packet.Size 300\nEnd\n");
  const FtnAddress kDefaultSized{2, 5020, 3, 0};
  // Three rounds of an import gathered a packet each for the plain link: one packet goes out.
  for (unsigned i = 0; i < 3; ++i)
    test::WriteFile(Gather(kPlainLink) / ("0000e10" + std::to_string(i) + ".pkt"),
                    Packet(kPlainLink, {"round " + std::to_string(i)}));
  // Four packets of 200 KB that do not compress, for a link without Bundle.Size: joined up to
  // 300 KB, they cannot all go into one bundle of 500 KB.
  for (unsigned i = 0; i < 4; ++i)
    test::WriteFile(Gather(kDefaultSized) / ("0000e20" + std::to_string(i) + ".pkt"),
                    Packet(kDefaultSized, {"big " + std::to_string(i)}, 200 << 10, i + 1));
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);

  std::vector<std::string> lines = FlowLines(Out() / "139c0002.flo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(SubjectsOf(test::ReadFile(lines[0].substr(1))),
            (std::vector<std::string>{"round 0", "round 1", "round 2"}));

  std::vector<std::string> bundles = FlowLines(Out() / "139c0003.flo");
  ASSERT_GE(bundles.size(), 2u);
  for (const std::string& b : bundles) {
    uintmax_t size = fs::file_size(b.substr(1));
    EXPECT_LE(size, 500u << 10) << b;
  }
}

// A run killed after it removed the pieces of its bundles but before its journal leaves the
// journal alone in the gathering folder: the next move clears it and changes nothing else.
TEST_F(OutboundMove, AJournalWhosePiecesAreAllBundledGoes) {
  test::WriteFile(Gather(kZipLink) / "0000e301.pkt", Packet(kZipLink, {"bundled"}));
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  std::vector<std::string> bundles = FlowLines(Out() / "139c0001.flo");
  ASSERT_EQ(bundles.size(), 1u);
  std::string bundle = bundles[0].substr(1);
  std::string held = test::ReadFile(bundle);
  ASSERT_TRUE(fs::is_empty(Gather(kZipLink)));
  test::WriteFile(Gather(kZipLink) / "zip.journal",
                  "bundle " + bundle + "\npiece 0000e301.zip\nend\n");
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_TRUE(fs::is_empty(Gather(kZipLink)));
  EXPECT_EQ(FlowLines(Out() / "139c0001.flo"), bundles);
  EXPECT_EQ(test::ReadFile(bundle), held);
  EXPECT_TRUE(Logged("outbound.pack.resumed").empty());
  EXPECT_FALSE(fs::exists(Out() / "139c0001.bsy"));
}

TEST_F(OutboundMove, ABusyLinkKeepsItsMailGatheredUntilTheFlagGoes) {
  std::string pkt = Packet(kPlainLink, {"waits"});
  test::WriteFile(Gather(kPlainLink) / "0000f001.pkt", pkt);
  std::string mine = std::to_string(getpid()) + "\n";
  test::WriteFile(Out() / "139c0002.bsy", mine);
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(test::ReadFile(Gather(kPlainLink) / "0000f001.pkt"), pkt);
  EXPECT_EQ(test::ReadFile(Out() / "139c0002.bsy"), mine);
  EXPECT_FALSE(fs::exists(Out() / "139c0002.flo"));
  auto busy = Logged("outbound.link.busy");
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0], (std::vector<std::string>{"2:5020/2.0", (Out() / "139c0002.bsy").string()}));

  fs::remove(Out() / "139c0002.bsy");
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_EQ(test::ReadFile(Out() / "0000f001.pkt"), pkt);
  EXPECT_FALSE(fs::exists(Out() / "139c0002.bsy"));
}

TEST(BusyFlag, HoldsThePidAsBinkdWritesItAndGoesWhenReleased) {
  test::TempDir dir;
  std::string path = (dir / "00000001.bsy").string();
  {
    BusyFlag flag;
    ASSERT_EQ(flag.Take(path, StaleRule{}, std::time(nullptr)), BusyFlag::State::kTaken);
    EXPECT_EQ(test::ReadFile(path), std::to_string(getpid()) + "\n");
    BusyFlag second;
    EXPECT_EQ(second.Take(path, StaleRule{}, std::time(nullptr)), BusyFlag::State::kBusy);
    EXPECT_FALSE(second.held());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(OutboundMove, StaleBusyFlags) {
  const pid_t dead = DeadPid();
  const struct {
    const char* name;
    std::string content;
    std::time_t age;
    bool removed;
    const char* reason;
  } cases[] = {
      {"older than the maximum age, holder alive", std::to_string(getpid()) + "\n", 13 * 3600, true,
       "age"},
      {"holder gone, two minutes old", std::to_string(dead) + "\n", 120, true, "pid"},
      {"holder gone, but only seconds old", std::to_string(dead) + "\n", 10, false, ""},
      {"holder alive, two hours old", std::to_string(getpid()) + "\n", 7200, false, ""},
      {"no pid in it, two hours old", "", 7200, false, ""},
      {"pid of init, two hours old", "1\n", 7200, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "raw.log");
    Load("");
    test::WriteFile(Gather(kPlainLink) / "0000f001.pkt", Packet(kPlainLink, {"x"}));
    test::WriteFile(Out() / "139c0002.bsy", c.content);
    SetAge(Out() / "139c0002.bsy", now_, c.age);
    EXPECT_EQ(MoveGatheredMailAt(now_), 0);
    EXPECT_EQ(fs::exists(Gather(kPlainLink) / "0000f001.pkt"), !c.removed);
    auto stale = Logged("outbound.busy.stale");
    if (c.removed) {
      ASSERT_EQ(stale.size(), 1u);
      EXPECT_EQ(stale[0][1], c.reason);
      EXPECT_FALSE(fs::exists(Out() / "139c0002.bsy"));
    } else {
      EXPECT_TRUE(stale.empty());
      EXPECT_EQ(test::ReadFile(Out() / "139c0002.bsy"), c.content);
    }
    fs::remove(Out() / "139c0002.bsy");
    fs::remove(Out() / "139c0002.flo");
    fs::remove(Out() / "0000f001.pkt");
  }
  // The age comes from the configuration.
  Load("Outbound.Busy.MaxAge 1\n");
  test::WriteFile(Out() / "139c0002.bsy", std::to_string(getpid()) + "\n");
  SetAge(Out() / "139c0002.bsy", now_, 2 * 3600);
  test::WriteFile(Gather(kPlainLink) / "0000f001.pkt", Packet(kPlainLink, {"x"}));
  EXPECT_EQ(MoveGatheredMailAt(now_), 0);
  EXPECT_FALSE(fs::exists(Gather(kPlainLink) / "0000f001.pkt"));
}

TEST_F(OutboundMove, AnOutboundThatCannotBeWrittenKeepsTheMailGathered) {
  // Root ignores folder modes, so the failures come from paths no one can use.
  std::string pkt = Packet(kPlainLink, {"kept"});
  test::WriteFile(Gather(kPlainLink) / "0000f001.pkt", pkt);
  test::WriteFile(dir_ / "blocker", "a file, not a folder");
  Load("", "blocker/out");
  EXPECT_EQ(MoveGatheredMailAt(now_), 73);
  EXPECT_EQ(test::ReadFile(Gather(kPlainLink) / "0000f001.pkt"), pkt);
  ASSERT_EQ(Logged("outbound.dir.failed").size(), 1u);

  // A flow file that cannot be written: nothing moves, no busy flag stays.
  Load("");
  fs::create_directories(Out() / "139c0002.flo");
  EXPECT_EQ(MoveGatheredMailAt(now_), 74);
  EXPECT_EQ(test::ReadFile(Gather(kPlainLink) / "0000f001.pkt"), pkt);
  EXPECT_FALSE(fs::exists(Out() / "0000f001.pkt"));
  EXPECT_FALSE(fs::exists(Out() / "139c0002.bsy"));
  auto failed = Logged("outbound.write.failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0][0], (Out() / "139c0002.flo").string());
}

// The links' archivers run side by side, but a link's own packets go into its bundle one after the
// other: the archiver below fails when another run on the same bundle is under way. A link whose
// archiver fails keeps its packets gathered and the others' go out all the same.
TEST_F(OutboundMove, LinksArePackedSideBySideAndEachLinksPacketsInTurn) {
  std::string extra = R"(Archiver ONEATATIME
  Extension zip
  Add ,mkdir %archive.run && zip -j -q %archive %filename && rmdir %archive.run
End
Archiver FAILING
  Extension zip
  Add ,false %archive %filename
End
)";
  const std::vector<FtnAddress> links = {
      {2, 5020, 11, 0}, {2, 5020, 12, 0}, {2, 5020, 13, 0}, {2, 5020, 14, 0}};
  for (const FtnAddress& a : links)
    extra += "Link " + Addr2Str(a) + "\n  Packer ONEATATIME\n  Packet.Size 1\nEnd\n";
  const FtnAddress failing{2, 5020, 15, 0};
  extra += "Link 2:5020/15\n  Packer FAILING\nEnd\n";
  Load(extra);
  std::map<std::string, std::vector<std::string>> want;  // by link: its packets
  for (const FtnAddress& a : links) {
    for (unsigned i = 0; i < 3; ++i) {  // 600 bytes each against 1 KB: three archiver runs
      std::string name = "0000d" + std::to_string(a.node) + std::to_string(i) + ".pkt";
      test::WriteFile(Gather(a) / name, Packet(a, {"echo"}, 560, a.node * 10 + i));
      want[Addr2Str(a)].push_back(name);
    }
  }
  test::WriteFile(Gather(failing) / "0000e001.pkt", Packet(failing, {"stays"}, 10));

  EXPECT_EQ(MoveGatheredMailAt(now_), kExitIoErr);
  for (const FtnAddress& a : links) {
    char flow[16];
    std::snprintf(flow, sizeof flow, "%04x%04x.flo", unsigned(a.net), unsigned(a.node));
    std::vector<std::string> got;
    for (const std::string& line : FlowLines(Out() / flow))
      for (const std::string& e : BundleEntries(line.substr(1))) got.push_back(e);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want[Addr2Str(a)]) << Addr2Str(a);
    EXPECT_TRUE(test::FilesIn(Gather(a)).empty()) << Addr2Str(a);
  }
  EXPECT_TRUE(fs::exists(Gather(failing) / "0000e001.pkt"));
  auto failed = Logged("outbound.pack.failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0][0], (Gather(failing) / "0000e001.pkt").string());
  // Its bundle was listed before the archiver ran and is not there: the next run adds the packet
  // to it again.
  std::vector<std::string> listed = FlowLines(Out() / "139c000f.flo");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(fs::exists(listed[0].substr(1)));
}

}  // namespace
}  // namespace tv::kernel
