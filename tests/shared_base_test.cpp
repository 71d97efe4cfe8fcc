// A JAM base shared with an editor: `import`, `scan` and `export` run while another program (the
// jam_editor test tool, which locks and appends as other JAM software does) writes into the same
// area. Afterwards every message of both is in the base once and whole, the index agrees with the
// headers, the header file walks from end to end, and `export` sent exactly the editor's messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/ftn_packet_writer.h"
#include "tests/postor_packet_reader.h"
#include "tests/scan_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

constexpr char kNode[] = R"(
Plugin VIVU
Plugin ROUTEX
Vivu.Enabled Yes
Address 2:5020/9999
Link 2:5020/1
End
Link 2:5020/2
End
Area SHARED
  Type Jam
  Path jam/shared
  Links 2:5020/1 2:5020/2
  Vivu.Extended TO.BOB
End
Block TO.BOB
  Subjects Tossed*
  Actions "SETTO Bob"
End
)";

std::string TossedLine(const std::string& subject, int k) {
  return "Line " + std::to_string(k) + " of " + subject;
}

// Packets from 2:5020/1 with `count` messages each, "Tossed N" for N from `first`.
void WritePackets(const fs::path& dir, int packets, int count) {
  for (int p = 0; p < packets; ++p) {
    std::vector<OutMessage> messages;
    for (int i = p * count; i < (p + 1) * count; ++i) {
      OutMessage m;
      m.from_node = 1;
      m.from_name = "Remote";
      m.to_name = "All";
      m.subject = "Tossed " + std::to_string(i);
      m.lines = {"AREA:SHARED", "\x01MSGID: 2:5020/1 " + std::to_string(0x20000000 + i)};
      for (int k = 0; k < 10; ++k) m.lines.push_back(TossedLine(m.subject, k));
      m.lines.push_back(" * Origin: remote (2:5020/1)");
      m.lines.push_back("SEEN-BY: 5020/1");
      m.lines.push_back("\x01PATH: 5020/1");
      messages.push_back(std::move(m));
    }
    WriteFile(dir / "inbound" / ("p" + std::to_string(p) + ".pkt"), MakePacket(1, messages));
  }
}

std::string EditorText(const std::string& subject) {
  std::string text;
  for (int k = 0; k < 5; ++k) text += "Line " + std::to_string(k) + " of " + subject + "\r";
  return text + "--- jam_editor\r * Origin: an editor (2:5020/230)\r";
}

struct Editor {
  Child child;
  fs::path stop;
};

// Starts the editor on the base and returns once its first message is in.
Editor StartEditor(const fs::path& dir, const std::string& mode, const std::string& tag) {
  Editor e;
  e.stop = dir / ("stop." + tag);
  std::string base = (dir / "jam/shared").string();
  std::string pause = mode == "fast" ? "0" : "300";
  std::string stop = e.stop.string();
  std::string jdx = base + ".jdx";
  struct stat st;
  off_t before = stat(jdx.c_str(), &st) == 0 ? st.st_size : 0;
  e.child = StartChild({{}, {}, ChildSetup::Output::kCapture}, [&] {
    execl(TV_JAM_EDITOR, "jam_editor", base.c_str(), mode.c_str(), pause.c_str(), tag.c_str(),
          stop.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  for (int i = 0; i < 5000; ++i) {
    if (stat(jdx.c_str(), &st) == 0 && st.st_size > before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return e;
}

// Stops the editor; how many messages it wrote (-1 when it failed).
int StopEditor(Editor& e) {
  WriteFile(e.stop, "");
  std::string out;
  int code = WaitChild(e.child, &out);
  EXPECT_EQ(code, 0) << out;
  return code == 0 ? std::atoi(out.c_str()) : -1;
}

// The header file read from its fixed header to its end, header after header: "" when every
// header starts where the one before ends, else where the walk found no header. *headers counts
// the headers found.
std::string Walk(const fs::path& base, size_t* headers) {
  *headers = 0;
  std::string jhr = ReadFile(base.string() + ".jhr");
  size_t at = 1024;
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(jhr[o])) |
           static_cast<uint32_t>(static_cast<uint8_t>(jhr[o + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(jhr[o + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(jhr[o + 3])) << 24;
  };
  while (at < jhr.size()) {
    if (at + 76 > jhr.size() || u32(at) != 0x004D414A)
      return "no header at " + std::to_string(at) + " of " + std::to_string(jhr.size());
    at += 76 + u32(at + 8);
    ++*headers;
  }
  return at == jhr.size() ? "" : "the last header runs past the end";
}

// The live messages by subject, each checked: once, whole, the index agreeing with the headers,
// ActiveMsgs right, the header file walkable.
std::map<std::string, JamMsg> CheckBase(const fs::path& base) {
  JamImage image;
  std::string error;
  EXPECT_TRUE(ReadJamBase(base, &image, &error)) << error;
  size_t headers = 0;
  EXPECT_EQ(Walk(base, &headers), "");
  EXPECT_EQ(image.active, image.live.size());
  // Changes are written in place: no dead copy of a header is left behind.
  EXPECT_EQ(headers, image.live.size());
  std::map<std::string, JamMsg> by_subject;
  for (const auto& [n, m] : image.live) {
    std::string subject = m.Sub(6);
    EXPECT_TRUE(by_subject.emplace(subject, m).second) << subject << " twice";
    if (subject.rfind("Tossed ", 0) == 0) {
      std::string text;
      for (int k = 0; k < 10; ++k) text += TossedLine(subject, k) + "\r";
      EXPECT_EQ(m.text.substr(0, text.size()), text) << subject;
    } else {
      EXPECT_EQ(m.text, EditorText(subject)) << subject;
    }
  }
  return by_subject;
}

void ExpectAll(const std::map<std::string, JamMsg>& have, const std::string& prefix, int count) {
  int found = 0;
  for (const auto& [subject, m] : have)
    if (subject.rfind(prefix + " ", 0) == 0) ++found;
  EXPECT_EQ(found, count) << prefix;
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(have.count(prefix + " " + std::to_string(i)), 1u) << prefix << " " << i;
}

// Subjects of every echomail message in the packets gathered for 2:5020/1.
std::multiset<std::string> SentSubjects(const fs::path& dir) {
  std::multiset<std::string> out;
  fs::path folder = dir / "state/outgoing/2.5020.1.0";
  for (const std::string& name : FilesIn(folder)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".pkt") continue;
    ReadPacket p = ParsePacket(ReadFile(folder / name));
    EXPECT_TRUE(p.ok) << p.error;
    for (const ReadMessage& m : p.messages) out.insert(m.subject);
  }
  return out;
}

class SharedBaseTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedBaseTest, ImportScanAndExportWhileAnEditorWrites) {
  const std::string mode = GetParam();
  TempDir dir;
  WriteConfig(dir.path(), kNode);
  // The links' packets stay where export gathers them (binkd is busy with both).
  for (const char* flag : {"outbound/139c0001.bsy", "outbound/139c0002.bsy"})
    WriteFile(dir / flag, std::to_string(getpid()) + "\n");
  WriteJamBase(dir / "jam/shared", {});
  constexpr int kPackets = 12, kEach = 200;
  WritePackets(dir.path(), kPackets, kEach);

  Editor editor = StartEditor(dir.path(), mode, "Ed1");
  RunResult r = RunKernel(dir.path(), {"-q", "import"});
  int ed1 = StopEditor(editor);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(fs::is_empty(dir / "inbound"));
  {
    SCOPED_TRACE("after import");
    std::map<std::string, JamMsg> have = CheckBase(dir / "jam/shared");
    ExpectAll(have, "Tossed", kPackets * kEach);
    ExpectAll(have, "Ed1", ed1);
  }

  editor = StartEditor(dir.path(), mode, "Ed2");
  r = RunKernel(dir.path(), {"-q", "scan"});
  int ed2 = StopEditor(editor);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  {
    SCOPED_TRACE("after scan");
    std::map<std::string, JamMsg> have = CheckBase(dir / "jam/shared");
    ExpectAll(have, "Tossed", kPackets * kEach);
    ExpectAll(have, "Ed1", ed1);
    ExpectAll(have, "Ed2", ed2);
    for (const auto& [subject, m] : have) {
      if (subject.rfind("Tossed ", 0) == 0) {
        EXPECT_EQ(m.Sub(3), "Bob") << subject;
      }
    }
  }

  editor = StartEditor(dir.path(), mode, "Ed3");
  r = RunKernel(dir.path(), {"-q", "export"});
  int ed3 = StopEditor(editor);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  // What the first export sent is marked Sent, and nothing else.
  std::multiset<std::string> sent = SentSubjects(dir.path());
  {
    SCOPED_TRACE("after export");
    std::map<std::string, JamMsg> have = CheckBase(dir / "jam/shared");
    ExpectAll(have, "Ed3", ed3);
    for (const auto& [subject, m] : have) {
      bool marked = (m.attribute & 0x10) != 0;
      EXPECT_EQ(marked, sent.count(subject) == 1) << subject;
    }
  }
  // A second export, alone, sends the rest: every editor message once, no tossed one.
  r = RunKernel(dir.path(), {"-q", "export"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  sent = SentSubjects(dir.path());
  std::multiset<std::string> want;
  for (const auto& [tag, count] : {std::pair{"Ed1", ed1}, {"Ed2", ed2}, {"Ed3", ed3}})
    for (int i = 0; i < count; ++i) want.insert(std::string(tag) + " " + std::to_string(i));
  EXPECT_EQ(sent, want);
  std::map<std::string, JamMsg> have = CheckBase(dir / "jam/shared");
  for (const auto& [subject, m] : have)
    EXPECT_EQ((m.attribute & 0x10) != 0, subject.rfind("Tossed ", 0) != 0) << subject;
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedBaseTest, ::testing::Values("fast", "paced", "session"));

// Netmail an editor wrote into the *.MSG area the Opus way (date stamps where other software keeps
// zones and points): without INTL it is netmail of our own zone, with INTL it goes where INTL says.
TEST(SharedMsgBase, NetmailWithoutZonesInTheHeaderIsRoutedByOurZoneOrItsIntl) {
  struct Case {
    const char* name;
    std::string text;
    std::string intl;  // the INTL line the packet carries
  } cases[] = {
      {"no INTL", "Hello\r", "\x01INTL 2:5020/77 2:5020/9999"},
      {"INTL of another zone", "\x01INTL 1:100/5 2:5020/9999\rHello\r",
       "\x01INTL 1:100/5 2:5020/9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConfig(dir.path(), R"(
Address 2:5020/9999
Link 2:5020/1
End
Area NETMAIL
  Type Msg
  Path netmail
  Netmail Yes
End
Route 2:5020/1 2:* 1:*
)");
    WriteFile(dir / "outbound/139c0001.bsy", std::to_string(getpid()) + "\n");
    MsgFile m;
    m.from = "Sysop";
    m.to = "Friend";
    m.subject = "Editor netmail";
    m.orig_net = 5020;
    m.orig_node = 9999;
    m.dest_net = c.intl.find("1:100") != std::string::npos ? 100 : 5020;
    m.dest_node = c.intl.find("1:100") != std::string::npos ? 5 : 77;
    // Opus: date written and date arrived as DOS stamps in the zone and point words.
    m.dest_zone = 0x5B8E;
    m.orig_zone = 0x6A21;
    m.dest_point = 0x5B8E;
    m.orig_point = 0x6A21;
    m.attribute = 0x0100;  // Local
    m.text = c.text;
    WriteFile(dir / "netmail/2.msg", EncodeMsg(m));

    RunResult r = RunKernel(dir.path(), {"-q", "export"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_FALSE(r.Has("export.netmail.noroute"));
    std::vector<std::string> lines;
    fs::path folder = dir / "state/outgoing/2.5020.1.0";
    for (const std::string& name : FilesIn(folder)) {
      ReadPacket p = ParsePacket(ReadFile(folder / name));
      ASSERT_TRUE(p.ok) << name << ": " << p.error;
      ASSERT_EQ(p.messages.size(), 1u) << name;
      EXPECT_EQ(p.messages[0].subject, "Editor netmail");
      lines = p.messages[0].lines;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.intl);
    MsgFile after;
    ASSERT_TRUE(DecodeMsg(ReadFile(dir / "netmail/2.msg"), &after));
    EXPECT_EQ(after.attribute & 0x0008, 0x0008);  // Sent
  }
}

}  // namespace
}  // namespace tv::test
