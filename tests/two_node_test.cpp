// Two trelvane nodes and their point, with real binkd mailers between them:
//
//   A 2:5020/1  <-- binkd on 127.0.0.1 -->  B 2:5020/2  <-- binkd on 127.0.0.1 -->  C 2:5020/2.1
//
// Echomail posted on A reaches B's base and B's outbound for C with A and B in SEEN-BY and PATH; a
// reply from B reaches A; netmail from A to C is routed through B; and doing everything once more
// moves nothing new. C, a trelvane point with its own binkd polling B, subscribes by AreaFix to an
// area B does not carry: B forwards the request to A, and A's first message reaches C. A file
// hatched on A is placed in the file areas of B and C, with A and B in the Path of C's .tic. binkd
// listens only on the loopback address, every session is bounded in time and the server is
// stopped by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/postor_packet_reader.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

constexpr char kBinkd[] = "/usr/sbin/binkd";

// A free TCP port on the loopback address (the kernel picks it; it is closed again at once).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The subjects of the messages of a *.MSG base (each NNN.msg: from 36, to 36, subject 72 bytes).
std::multiset<std::string> MsgSubjects(const fs::path& folder) {
  std::multiset<std::string> out;
  for (const std::string& name : FilesIn(folder)) {
    if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") continue;
    std::string bytes = ReadFile(folder / name);
    if (bytes.size() < 190) continue;
    std::string subject = bytes.substr(72, 72);
    out.insert(subject.substr(0, subject.find('\0')));
  }
  return out;
}

struct Node {
  fs::path dir;
  std::string address;
};

class TwoNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kBinkd, X_OK) != 0) GTEST_SKIP() << "binkd is not installed (" << kBinkd << ")";
    root_ = fs::temp_directory_path() / ("tv_two_node_" + std::to_string(getpid()));
    fs::remove_all(root_);
    port_b_ = FreePort();
    ASSERT_GT(port_b_, 0);
    a_ = MakeNode("a", "2:5020/1",
                  "Link 2:5020/2\n  Password pab\n  Packer ZIP\n  Areafix.Password afxb\n"
                  "  Tic.Password tab\nEnd\n"
                  "Area TEST.ECHO\n  Type Msg\n  Path base/test.echo\n  Links 2:5020/2\nEnd\n"
                  "Area FAR.ECHO\n  Type Msg\n  Path base/far.echo\nEnd\n"
                  "Route 2:5020/2 2:*\n");
    b_ = MakeNode("b", "2:5020/2",
                  "Link 2:5020/1\n  Password pab\n  Packer ZIP\n  Areafix.Password afxb\n"
                  "  Tic.Password tab\nEnd\n"
                  "Link 2:5020/2.1\n  Password pbc\n  Packer ZIP\n  Areafix.Password afxc\n"
                  "  Tic.Password tbc\nEnd\n"
                  "Areafix.Uplink 2:5020/1\n"
                  "Block AutoCreate.Template\n  Type Msg\n  Path base/@tag\nEnd\n"
                  "Area TEST.ECHO\n  Type Msg\n  Path base/test.echo\n"
                  "  Links 2:5020/1 2:5020/2.1\nEnd\n"
                  "Route direct 2:5020/2.*\nRoute 2:5020/1 *\n");
    c_ = MakeNode("c", "2:5020/2.1",
                  "Link 2:5020/2\n  Password pbc\n  Packer ZIP\n  Tic.Password tbc\nEnd\n"
                  "Area FAR.ECHO\n  Type Msg\n  Path base/far.echo\n  Links 2:5020/2\nEnd\n"
                  "Route 2:5020/2 *\n");
    Binkd(a_, "node 2:5020/2@fidonet 127.0.0.1:" + std::to_string(port_b_) + " pab\n");
    Binkd(b_, "bindaddr 127.0.0.1\niport " + std::to_string(port_b_) +
                  "\nnode 2:5020/1@fidonet - pab\nnode 2:5020/2.1@fidonet - pbc\n");
    Binkd(c_, "node 2:5020/2@fidonet 127.0.0.1:" + std::to_string(port_b_) + " pbc\n");
  }

  void TearDown() override {
    if (!root_.empty() && !HasFailure()) fs::remove_all(root_);
  }

  Node MakeNode(const std::string& name, const std::string& address, const std::string& extra) {
    Node n{root_ / name, address};
    for (const char* sub : {"inbound", "insecure", "local", "outbound", "tmp", "base"})
      fs::create_directories(n.dir / sub);
    std::string cfg;
    cfg += "LogFile " + (n.dir / "trelvane.log").string() + "\n";
    cfg += "Log.Raw " + (n.dir / "raw.log").string() + "\n";
    cfg += "StateDir " + (n.dir / "state").string() + "\n";
    cfg += "Language " + (fs::path(TV_BUILD_DIR) / "lib" / "english.lng").string() + "\n";
    cfg += "Address " + address + "\n";
    cfg += "Inbound inbound\nInbound.Insecure insecure\nLocalInbound local\nOutbound outbound\n";
    cfg += "BadArea BAD\n";
    cfg +=
        "Archiver ZIP\n  Extension zip\n  Signature 0 504B0304\n"
        "  Add ,zip -j -q %archive %filename\n"
        "  ExtractAll ,unzip -o -qq %archive -d %target\nEnd\n";
    cfg += "Area NETMAIL\n  Type Msg\n  Path base/netmail\n  Netmail Yes\nEnd\n";
    cfg += "Area BAD\n  Type Msg\n  Path base/bad\nEnd\n";
    cfg += extra;
    // The file echo: A hatches into its LocalInbound, which its import passes on to B; B places
    // the files it gets and passes them on to its point C, which places them too.
    cfg += "Area NODE.FILES\n  FileEcho Yes\n  Folian.FileInfo.DirFilename " +
           (n.dir / "files").string() + "\n";
    cfg += address == "2:5020/2" ? "  Links 2:5020/1 2:5020/2.1\n" : "  Links 2:5020/2\n";
    cfg += "  Hatcher.Fileecho.Tic.Name tv??????.tic\n  Hatcher.Fileecho.Tic.Dir " +
           (n.dir / "local").string() + "\n  Hatcher.Fileecho.Inbound " +
           (n.dir / "local").string() + "\n";
    for (const char* line :
         {"Area @fileecho", "File @filename", "Desc @subject", "Crc @crc", "Size @size"})
      cfg += "  Hatcher.Fileecho.Tic.Lines \"" + std::string(line) + "\"\n";
    cfg += "  Hatcher.Fileecho.Tic.Lines \"Origin " + address + "\"\n";
    cfg += "  Hatcher.Fileecho.Tic.Lines \"From " + address + "\"\nEnd\n";
    WriteFile(n.dir / "trelvane.cfg", cfg);
    return n;
  }

  void Binkd(const Node& n, const std::string& extra) {
    std::string d = n.dir.string();
    WriteFile(n.dir / "binkd.cfg",
              "domain fidonet " + d + "/outbound 2\n" + "address " + n.address + "@fidonet\n" +
                  "sysname node\nsysop sysop\nlocation test\n"
                  "nodeinfo 115200,TCP,BINKP\n"
                  "inbound " +
                  d + "/inbound\n" + "inbound-nonsecure " + d + "/insecure\n" + "temp-inbound " +
                  d + "/tmp\n" + "log " + d + "/binkd.log\nloglevel 6\nconlog 0\n" + "pid-file " +
                  d + "/binkd.pid\n" + extra);
  }

  RunResult Run(const Node& n, const std::vector<std::string>& args, std::string_view input = {}) {
    return RunProgram(n.dir, args, input, std::chrono::seconds(60));
  }

  // Posts one message from `n` through postor into its LocalInbound; `body` (lines) replaces the
  // usual text.
  void Post(const Node& n, const std::string& area, const std::string& to,
            const std::string& subject, const std::string& body = {}) {
    std::string text = "Format: Packet\nName: ????????.pkt\nPathName: local\n";
    text += "pkt.From: " + n.address + "\npkt.To: " + n.address + "\n";
    if (area.empty()) {
      text += "Area.Type: Netmail\n";
    } else {
      text += "Area.Type: Echomail\nArea.Tag: " + area + "\n";
    }
    text += "Msg.From: " + n.address + ",Sysop of " + n.address + "\n";
    text += "Msg.To: " + to + "\nMsg.Subj: " + subject + "\n\n";
    text += body.empty() ? "Text of " + subject + ".\n\n" : body;
    text += "--- trelvane\n * Origin: test (" + n.address + ")\n";
    RunResult r = Run(n, {"post", "-"}, text);
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }

  void Import(const Node& n) {
    RunResult r = Run(n, {"import"});
    ASSERT_EQ(r.exit_code, 0) << n.dir << ": " << r.console;
  }

  // One binkd session: B serves on the loopback address, `client` (A, or C) polls it and quits
  // when done; both directions move in it. Bounded: the client gets 30 s, the server is killed by
  // its pid.
  void Session() { Session(a_); }
  void Session(const Node& client) {
    fs::path b_cfg = b_.dir / "binkd.cfg";
    Child server = StartChild({b_.dir, {}, ChildSetup::Output::kDiscard}, [&] {
      execl(kBinkd, kBinkd, "-s", "-q", b_cfg.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    ASSERT_GT(server.pid, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Listening(port_b_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Listening(port_b_)) << "binkd of B does not listen";
    int rc = RunShell("timeout 30 " + std::string(kBinkd) + " -p -q -P 2:5020/2 " +
                      (client.dir / "binkd.cfg").string());
    KillChild(server);
    WaitChild(server);
    ASSERT_EQ(rc, 0) << "binkd of " << client.address << " failed; see "
                     << client.dir / "binkd.log";
  }

  // The messages waiting in B's outbound for its point C, by subject: the packets of every
  // bundle listed in C's flow file, unpacked, plus netmail packets.
  std::multiset<std::string> WaitingForC(std::map<std::string, ReadMessage>* by_subject) {
    std::multiset<std::string> out;
    fs::path pnt = b_.dir / "outbound" / "139c0002.pnt";
    fs::path unpacked = root_ / "c_unpacked";
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    int n = 0;
    for (const std::string& name : FilesIn(pnt)) {
      fs::path p = pnt / name;
      std::string ext = name.substr(name.find('.') + 1);
      std::vector<fs::path> packets;
      if (ext.size() == 3 && ext[2] != 'o' && ext != "bsy" && ext.substr(1) != "ut") {
        fs::path into = unpacked / std::to_string(++n);
        fs::create_directories(into);
        if (fs::file_size(p) == 0) continue;
        EXPECT_EQ(RunShell("unzip -qq -o " + p.string() + " -d " + into.string()), 0) << p;
        for (const std::string& pkt : FilesIn(into)) packets.push_back(into / pkt);
      } else if (ext.substr(1) == "ut" || ext == "pkt") {
        packets.push_back(p);
      }
      for (const fs::path& pkt : packets) {
        ReadPacket r = ParsePacket(ReadFile(pkt));
        EXPECT_TRUE(r.ok) << pkt << ": " << r.error;
        for (const ReadMessage& m : r.messages) {
          out.insert(m.subject);
          if (by_subject != nullptr) (*by_subject)[m.subject] = m;
        }
      }
    }
    return out;
  }

  fs::path root_;
  int port_b_ = -1;
  Node a_, b_, c_;
};

bool HasLine(const ReadMessage& m, const std::string& line) {
  for (const std::string& l : m.lines)
    if (l == line) return true;
  return false;
}

std::string Lines(const ReadMessage& m) {
  std::string s;
  for (const std::string& l : m.lines) s += "  [" + l + "]\n";
  return s;
}

TEST_F(TwoNodeTest, EchomailAndNetmailPassThroughBinkdWithoutLoopsOrDuplicates) {
  // Echomail from A reaches B's base and waits for C with A and B in SEEN-BY and PATH.
  Post(a_, "TEST.ECHO", "2:5020/1,All", "Hello from A");
  Import(a_);
  EXPECT_EQ(MsgSubjects(a_.dir / "base/test.echo").count("Hello from A"), 1u);
  Session();
  Import(b_);
  EXPECT_EQ(MsgSubjects(b_.dir / "base/test.echo").count("Hello from A"), 1u);
  std::map<std::string, ReadMessage> for_c;
  EXPECT_EQ(WaitingForC(&for_c).count("Hello from A"), 1u);
  const ReadMessage& hello = for_c["Hello from A"];
  EXPECT_TRUE(HasLine(hello, "SEEN-BY: 5020/1 2")) << Lines(hello);
  EXPECT_TRUE(HasLine(hello, "\x01PATH: 5020/1 2")) << Lines(hello);

  // A reply from B reaches A (and C).
  Post(b_, "TEST.ECHO", "2:5020/2,Sysop of 2:5020/1", "Reply from B");
  Import(b_);
  Session();
  Import(a_);
  EXPECT_EQ(MsgSubjects(a_.dir / "base/test.echo").count("Reply from B"), 1u);

  // Netmail from A to C goes via B, which routes it on to its point.
  Post(a_, "", "2:5020/2.1,Point C", "Netmail for C");
  Import(a_);
  Session();
  Import(b_);
  for_c.clear();
  std::multiset<std::string> waiting = WaitingForC(&for_c);
  EXPECT_EQ(waiting.count("Netmail for C"), 1u);
  EXPECT_EQ(waiting.count("Reply from B"), 1u);
  int vias = 0;
  for (const std::string& l : for_c["Netmail for C"].lines) vias += l.rfind("\x01Via ", 0) == 0;
  EXPECT_EQ(vias, 2) << Lines(for_c["Netmail for C"]);

  // Everything once more: nothing new anywhere.
  std::multiset<std::string> a_before = MsgSubjects(a_.dir / "base/test.echo");
  std::multiset<std::string> b_before = MsgSubjects(b_.dir / "base/test.echo");
  Import(a_);
  Session();
  Import(b_);
  Session();
  Import(a_);
  EXPECT_EQ(MsgSubjects(a_.dir / "base/test.echo"), a_before);
  EXPECT_EQ(MsgSubjects(b_.dir / "base/test.echo"), b_before);
  EXPECT_EQ(WaitingForC(nullptr), waiting);
  EXPECT_TRUE(MsgSubjects(a_.dir / "base/bad").empty());
  EXPECT_TRUE(MsgSubjects(b_.dir / "base/bad").empty());
}

// C asks B's AreaFix for FAR.ECHO, which only A carries: B forwards the request to A with its
// own password there, A links B, and A's first message in the area creates it on B (the pending
// request: C linked too) and reaches C's base through C's own binkd session with B.
TEST_F(TwoNodeTest, AreafixRequestThroughTheHubReachesTheUplink) {
  Post(c_, "", "2:5020/2,AreaFix", "afxc", "+FAR.ECHO\n");
  Import(c_);
  Session(c_);
  // B's first import tosses the request and posts the forwarded request and the reply to C; the
  // second routes both.
  RunResult asked = Run(b_, {"import"});
  ASSERT_EQ(asked.exit_code, 0) << asked.console;
  const RawLogLine* forwarded = asked.Find("areafix.forwarded");
  ASSERT_NE(forwarded, nullptr) << asked.console;
  EXPECT_EQ(forwarded->args, (std::vector<std::string>{"2:5020/2.1", "2:5020/1.0", "1"}));
  Import(b_);
  Session();
  RunResult a_run = Run(a_, {"import"});
  ASSERT_EQ(a_run.exit_code, 0) << a_run.console;
  const RawLogLine* linked = a_run.Find("areafix.linked");
  ASSERT_NE(linked, nullptr) << a_run.console;
  EXPECT_EQ(linked->args, (std::vector<std::string>{"FAR.ECHO", "2:5020/2.0"}));

  Post(a_, "FAR.ECHO", "2:5020/1,All", "First in FAR.ECHO");
  Import(a_);  // the reply to B and the message go out
  Session();
  RunResult created = Run(b_, {"import"});
  ASSERT_EQ(created.exit_code, 0) << created.console;
  const RawLogLine* made = created.Find("areafix.area.created");
  ASSERT_NE(made, nullptr) << created.console;
  EXPECT_EQ(made->args.at(0), "FAR.ECHO");
  EXPECT_EQ(made->args.at(1), "2:5020/1.0");
  const RawLogLine* waited = created.Find("areafix.pending.linked");
  ASSERT_NE(waited, nullptr);
  EXPECT_EQ(waited->args, (std::vector<std::string>{"FAR.ECHO", "2:5020/2.1"}));
  EXPECT_EQ(MsgSubjects(b_.dir / "base/far.echo").count("First in FAR.ECHO"), 1u);
  Session(c_);
  Import(c_);
  std::multiset<std::string> at_c = MsgSubjects(c_.dir / "base/far.echo");
  EXPECT_EQ(at_c.count("First in FAR.ECHO"), 1u);
  // B's reply reached C too.
  bool replied = false;
  for (const std::string& s : MsgSubjects(c_.dir / "base/netmail"))
    replied = replied || s == "AreaFix reply: node change request";
  EXPECT_TRUE(replied);

  // Everything once more: nothing new anywhere. A's answer to B's forwarded request waits in B's
  // netmail for its sysop; no robot answers it.
  Import(b_);
  std::multiset<std::string> b_netmail = MsgSubjects(b_.dir / "base/netmail");
  EXPECT_EQ(b_netmail.count("AreaFix reply: node change request"), 1u);
  std::multiset<std::string> a_netmail = MsgSubjects(a_.dir / "base/netmail");
  std::multiset<std::string> c_netmail = MsgSubjects(c_.dir / "base/netmail");
  std::multiset<std::string> b_before = MsgSubjects(b_.dir / "base/far.echo");
  for (int i = 0; i < 2; ++i) {
    Import(a_);
    Session();
    Import(b_);
    Session(c_);
    Import(c_);
  }
  EXPECT_EQ(MsgSubjects(c_.dir / "base/far.echo"), at_c);
  EXPECT_EQ(MsgSubjects(b_.dir / "base/far.echo"), b_before);
  EXPECT_EQ(MsgSubjects(a_.dir / "base/far.echo").size(), 1u);
  EXPECT_EQ(MsgSubjects(a_.dir / "base/netmail"), a_netmail);
  EXPECT_EQ(MsgSubjects(b_.dir / "base/netmail"), b_netmail);
  EXPECT_EQ(MsgSubjects(c_.dir / "base/netmail"), c_netmail);
  for (const Node* n : {&a_, &b_, &c_}) EXPECT_TRUE(MsgSubjects(n->dir / "base/bad").empty());
}

// The .tic lines of a file, keyword and value.
std::vector<std::pair<std::string, std::string>> TicLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    out.emplace_back(line.substr(0, blank),
                     blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  return out;
}

TEST_F(TwoNodeTest, FileHatchedOnAReachesTheFileAreasOfBAndC) {
  const std::string content = "A release hatched on A\n";
  WriteFile(a_.dir / "upload/release.zip", content);
  RunResult hatched =
      Run(a_, {"hatch", (a_.dir / "upload/release.zip").string(), "NODE.FILES", "The release"});
  ASSERT_EQ(hatched.exit_code, 0) << hatched.console;
  Import(a_);  // our own .tic in LocalInbound: listed for B
  Session();
  Import(b_);
  EXPECT_EQ(ReadFile(b_.dir / "files/release.zip"), content);
  EXPECT_TRUE(FilesIn(b_.dir / "inbound").empty());
  // B's flow file for its point lists the file and a .tic whose Path holds A, then B.
  std::string flow = ReadFile(b_.dir / "outbound/139c0002.pnt/00000001.flo");
  std::vector<std::string> listed;
  for (const auto& [path, unused] : TicLines(flow)) listed.push_back(path);
  ASSERT_EQ(listed.size(), 2u) << flow;
  ASSERT_EQ(listed[0].substr(0, 1), "^");
  EXPECT_EQ(ReadFile(listed[0].substr(1)), content);
  std::vector<std::string> path, seenby;
  std::string to, pw;
  for (const auto& [k, v] : TicLines(ReadFile(listed[1].substr(1)))) {
    if (k == "Path") path.push_back(v.substr(0, v.find(' ')));
    if (k == "Seenby") seenby.push_back(v);
    if (k == "To") to = v;
    if (k == "Pw") pw = v;
  }
  EXPECT_EQ(path, (std::vector<std::string>{"2:5020/1", "2:5020/2"}));
  EXPECT_EQ(seenby, (std::vector<std::string>{"2:5020/1", "2:5020/2", "2:5020/2.1"}));
  EXPECT_EQ(to, "2:5020/2.1");
  EXPECT_EQ(pw, "tbc");
  // C fetches it from B and places it in its own file area; nothing goes back from there.
  Session(c_);
  Import(c_);
  EXPECT_EQ(ReadFile(c_.dir / "files/release.zip"), content);
  EXPECT_TRUE(FilesIn(c_.dir / "inbound").empty());
  EXPECT_TRUE(FilesIn(c_.dir / "outbound").empty());
  // A placed its own file too; nothing comes back to it.
  EXPECT_EQ(ReadFile(a_.dir / "files/release.zip"), content);
  Session();
  EXPECT_TRUE(FilesIn(a_.dir / "inbound").empty());
}

}  // namespace
}  // namespace tv::test
