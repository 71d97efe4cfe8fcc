// AreaFix, the links table and areas created on first mail, through the real program: requests
// arrive as netmail packets in the inbound, `import` tosses them and the robot answers through the
// real postor into LocalInbound; the replies are read back with the tests' own packet reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "tests/ftn_packet_writer.h"
#include "tests/postor_packet_reader.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

using kernel::BaseStatus;
using kernel::BaseType;
using kernel::StoredMessage;

constexpr char kOur[] = "2:5020/9999.0";

constexpr char kNode[] = R"(
LocalInbound local
BadArea BAD
Link 2:5020/1
  Areafix.Password UpOne
End
Link 2:5020/2
  Areafix.Password Secret
  Areafix.AllowPwd Yes
End
Link 2:5020/3
  AutoCreate Yes
End
Area NETMAIL
  Type Msg
  Path netmail
  Netmail Yes
End
Area BAD
  Type Jam
  Path jam/bad
End
Area SU.LINUX
  Type Jam
  Path jam/su.linux
  Links 2:5020/1
End
Area SU.GENERAL
  Type Jam
  Path jam/su.general
  Links 2:5020/1 2:5020/2
End
Area SU.TALK
  Type Jam
  Path jam/su.talk
End
Area RU.FTN
  Type Msg
  Path msg/ru.ftn
End
Area NODE.FILES
  FileEcho Yes
  Links 2:5020/1
End
Block AutoCreate.Template
  Type Jam
  Path jam/@tag
  Vivu.Extended Yes
End
)";

// A netmail request to a robot: the INTL kludge names the sender's address.
OutMessage Request(unsigned from_node, std::string subject, std::vector<std::string> lines,
                   std::string robot = "AreaFix") {
  OutMessage m;
  m.from_node = from_node;
  m.to_name = std::move(robot);
  m.subject = std::move(subject);
  m.lines.push_back("\x01INTL 2:5020/9999 2:5020/" + std::to_string(from_node));
  static int serial = 0;  // each request its own MSGID, or the second is a duplicate
  m.lines.push_back("\x01MSGID: 2:5020/" + std::to_string(from_node) + " " +
                    std::to_string(10000000 + ++serial));
  for (std::string& l : lines) m.lines.push_back(std::move(l));
  m.lines.push_back("--- editor");
  m.lines.push_back("+AFTER.TEARLINE");
  return m;
}

OutMessage Echo(unsigned from_node, const std::string& tag, const std::string& text) {
  OutMessage m;
  m.from_node = from_node;
  m.to_name = "All";
  m.subject = "hello";
  m.lines = {"AREA:" + tag,
             "\x01MSGID: 2:5020/" + std::to_string(from_node) + " " + text,
             text,
             "--- editor",
             " * Origin: a link (2:5020/" + std::to_string(from_node) + ")",
             "SEEN-BY: 5020/" + std::to_string(from_node),
             "\x01PATH: 5020/" + std::to_string(from_node)};
  return m;
}

struct Reply {
  unsigned to_node = 0, from_node = 0;
  std::string from, to, subject;
  std::vector<std::string> lines;
};

class AreafixTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteConfig(dir_, node_ + extra_); }
  // Starts again on an empty node folder.
  void Fresh() {
    tmp_ = std::make_unique<TempDir>();
    dir_ = tmp_->path();
    SetUp();
  }
  void Reconfigure(const std::string& extra) {
    extra_ = extra;
    SetUp();
  }

  void Inbound(const std::string& name, unsigned from_node, const std::vector<OutMessage>& m) {
    WriteFile(dir_ / "inbound" / name, MakePacket(from_node, m));
  }

  RunResult Import() { return RunKernel(dir_, {"-q", "import"}); }
  RunResult Links() { return RunKernel(dir_, {"links"}); }

  // Every message of every packet in LocalInbound, the oldest file name first.
  std::vector<Reply> Replies() {
    std::vector<Reply> out;
    for (const std::string& name : FilesIn(dir_ / "local")) {
      ReadPacket p = ParsePacket(ReadFile(dir_ / "local" / name));
      EXPECT_TRUE(p.ok) << name << ": " << p.error;
      for (const ReadMessage& m : p.messages) {
        Reply r{m.dest_node, m.orig_node, m.from, m.to, m.subject, {}};
        for (const std::string& l : m.lines)
          if (l.empty() || l[0] != '\x01') r.lines.push_back(l);
        out.push_back(std::move(r));
      }
    }
    return out;
  }

  std::vector<StoredMessage> Base(BaseType type, const std::string& path) {
    std::vector<StoredMessage> out;
    BaseStatus st;
    auto base = kernel::OpenMessageBase(type, (dir_ / path).string(), &st);
    if (base == nullptr) return out;
    for (uint32_t n : base->Numbers()) {
      StoredMessage m;
      if (base->Read(n, &m).ok) out.push_back(m);
    }
    return out;
  }

  std::unique_ptr<TempDir> tmp_ = std::make_unique<TempDir>();
  fs::path dir_ = tmp_->path();
  std::string node_ = kNode;
  std::string extra_;
};

// The status a reply gives a tag: the words after the dots of "TAG ..... status".
std::string StatusOf(const std::vector<std::string>& lines, const std::string& tag) {
  std::string status = "(no line)";
  for (const std::string& l : lines) {
    if (l.rfind(tag + " .", 0) != 0) continue;
    size_t pos = tag.size() + 1;
    while (pos < l.size() && l[pos] == '.') ++pos;
    status = l.substr(std::min(pos + 1, l.size()));
  }
  return status;  // of the tag's last line: what was done last
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct RequestCase {
  const char* name;
  unsigned from_node;
  const char* robot;
  const char* subject;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> statuses;  // tag -> status in the reply
  std::vector<std::string> reply_lines;                       // whole lines in the reply
  std::vector<std::string> absent_lines;                      // lines the reply must not hold
  const char* log_id;                                         // with the sender as first argument
  bool state_written;
};

TEST_F(AreafixTest, RequestsAndTheirReplies) {
  const std::vector<RequestCase> cases = {
      {"plus minus and plain tags",
       2,
       "AreaFix",
       "secret -q",
       {"+SU.LINUX", "-SU.GENERAL", "su.talk", "-RU.FTN", "+NO.SUCH", "+NODE.FILES"},
       {{"SU.LINUX", "added"},
        {"SU.GENERAL", "removed"},
        {"SU.TALK", "added"},
        {"RU.FTN", "not linked"},
        {"NO.SUCH", "not found"},
        {"NODE.FILES", "not found"}},
       {},
       {},
       "areafix.request",
       true},
      {"wildcards",
       2,
       "areamgr",
       "SECRET",
       {"+SU.*", "-SU.T?LK"},
       {{"SU.LINUX", "added"}, {"SU.GENERAL", "already linked"}, {"SU.TALK", "removed"}},
       {},
       {},
       "areafix.request",
       true},
      {"query list and unlinked",
       2,
       "AreaFix",
       "Secret",
       {"%QUERY", "%LIST", "%UNLINKED"},
       {},
       {"Areas you are linked to:", "  SU.GENERAL", "* SU.GENERAL", "  SU.LINUX", "  RU.FTN",
        "Areas you are not linked to:"},
       {"  BAD", "* BAD", "  NETMAIL", "  NODE.FILES"},
       "areafix.request",
       false},
      {"file echoes through FileFix",
       2,
       "FileMgr",
       "secret",
       {"+NODE.FILES", "+SU.LINUX"},
       {{"NODE.FILES", "added"}, {"SU.LINUX", "not found"}},
       {},
       {},
       "areafix.request",
       true},
      {"wrong password",
       2,
       "AreaFix",
       "guessed",
       {"+SU.LINUX"},
       {},
       {"Your request was not handled: wrong password.", "Nothing was changed."},
       {},
       "areafix.refused",
       false},
      {"unknown system",
       77,
       "AreaFix",
       "secret",
       {"+SU.LINUX"},
       {},
       {"Your request was not handled: unknown system.", "Nothing was changed."},
       {},
       "areafix.refused",
       false},
      {"link without an AreaFix password",
       3,
       "AreaFix",
       "",
       {"+SU.LINUX"},
       {},
       {"Your request was not handled: no AreaFix password is set for you."},
       {},
       "areafix.refused",
       false},
      {"unknown commands and bytes of any kind",
       2,
       "AreaFix",
       "secret",
       {"%FROB", "=SU.LINUX,R", "&NEW.AREA", std::string("+\x07\xFF\x1B[2J", 6),
        "+" + std::string(100000, '*') + "X", "%" + std::string(100000, 'Q'),
        "%RESCAN SU.LINUX 10 " + std::string(100000, '9'), " * Origin: somewhere (2:5020/2)"},
       {{"%FROB", "unknown command"},
        {"=SU.LINUX,R", "unknown command"},
        {"&NEW.AREA", "unknown command"},
        {"SU.LINUX", "bad number of messages"}},
       {},
       {},
       "areafix.request",
       false},
      {"pause and a password change",
       2,
       "AreaFix",
       "secret",
       {"%PAUSE", "%PWD NewOne"},
       {{"%PAUSE", "paused"}, {"%PWD", "password changed"}},
       {},
       {},
       "areafix.request",
       true},
      {"password change not allowed",
       1,
       "AreaFix",
       "upone",
       {"%PWD Other"},
       {{"%PWD", "no access"}},
       {},
       {},
       "areafix.request",
       false},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    OutMessage m = Request(c.from_node, c.subject, c.lines, c.robot);
    // The packet comes from link 2 (trusted); the request's own address is in its INTL line.
    Inbound("req.pkt", c.from_node == 77 ? 2 : c.from_node, {m});
    RunResult r = Import();
    ASSERT_EQ(r.exit_code, 0) << r.console;
    const RawLogLine* log = r.Find(c.log_id);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->args.at(0), "2:5020/" + std::to_string(c.from_node) + ".0");
    for (const RawLogLine& l : r.log)
      for (const std::string& a : l.args)
        EXPECT_TRUE(c.subject[0] == '\0' || a.find(c.subject) == std::string::npos)
            << "the password reached the log in " << l.id;

    std::vector<Reply> replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    const Reply& reply = replies[0];
    EXPECT_EQ(reply.to_node, c.from_node);
    EXPECT_EQ(reply.to, "Link Sysop");
    EXPECT_EQ(reply.from_node, 9999u);  // from the address the request was sent to
    EXPECT_EQ(std::string(reply.from), std::string(c.robot[0] == 'F' ? "FileFix" : "AreaFix"));
    for (const auto& [tag, status] : c.statuses)
      EXPECT_EQ(StatusOf(reply.lines, tag), status) << tag;
    for (const std::string& line : c.reply_lines) EXPECT_TRUE(HasLine(reply.lines, line)) << line;
    for (const std::string& line : c.absent_lines) EXPECT_FALSE(HasLine(reply.lines, line)) << line;
    EXPECT_EQ(StatusOf(reply.lines, "AFTER.TEARLINE"), "(no line)");
    for (const std::string& line : reply.lines) EXPECT_LE(line.size(), 200u);
    EXPECT_EQ(fs::exists(dir_ / "state" / "links.state"), c.state_written);
    if (c.state_written) {  // it may hold passwords: for the node's own user only
      auto perms = fs::status(dir_ / "state" / "links.state").permissions();
      EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }

    // The request is marked Received and never handled again.
    std::vector<StoredMessage> netmail = Base(BaseType::kMsg, "netmail");
    ASSERT_EQ(netmail.size(), 1u);
    EXPECT_NE(netmail[0].attributes & 0x0004u, 0u);
    // The next import takes the reply out of LocalInbound (it is routed like any netmail) and
    // writes no new one.
    RunResult again = Import();
    EXPECT_FALSE(again.Has("areafix.request"));
    EXPECT_FALSE(again.Has("areafix.refused"));
    EXPECT_TRUE(Replies().empty());
  }
}

// What a link gets in the outbound after the run: the text line of every message (the one after
// its MSGID) of every packet its flow file lists, in the order written; every message checked for
// the AREA line, the RESCANNED mark and the SEEN-BY and PATH a forwarded copy carries.
std::vector<std::string> RescannedTo(const fs::path& out, const std::string& flow) {
  std::vector<std::string> texts;
  std::istringstream listed(ReadFile(out / flow));
  for (std::string entry; std::getline(listed, entry);) {
    if (!entry.empty() && entry[0] == '^') entry.erase(0, 1);
    ReadPacket p = ParsePacket(ReadFile(entry));
    EXPECT_TRUE(p.ok && p.terminated) << entry << ": " << p.error;
    EXPECT_EQ(p.header.dest_node, 2u);
    EXPECT_EQ(p.header.orig_node, 9999u);
    for (const ReadMessage& m : p.messages) {
      EXPECT_EQ(m.dest_node, 2u);
      if (m.lines.size() < 4) {
        ADD_FAILURE() << "a message of " << m.lines.size() << " lines";
        continue;
      }
      EXPECT_EQ(m.lines[0], "AREA:SU.LINUX");
      EXPECT_EQ(m.lines[1], "\x01RESCANNED 2:5020/9999");
      EXPECT_EQ(m.lines[2].rfind("\x01MSGID: 2:5020/1 ", 0), 0u) << m.lines[2];
      texts.push_back(m.lines[3]);
      // The stored SEEN-BY (the sender) with ours and the link's; PATH with ours after the sender.
      EXPECT_TRUE(HasLine(m.lines, "SEEN-BY: 5020/1 2 9999"));
      EXPECT_TRUE(HasLine(m.lines, "\x01PATH: 5020/1 9999"));
      EXPECT_TRUE(HasLine(m.lines, " * Origin: a link (2:5020/1)"));
    }
  }
  return texts;
}

// %RESCAN through the real import: SU.LINUX holds five messages from link 1; link 2 asks for some
// of them again, and what the robot writes is in link 2's outbound when the same run ends.
TEST_F(AreafixTest, RescansReachTheLinksOutbound) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> statuses;
    std::vector<std::string> sent;  // the texts link 2 gets, in order
    bool unwritable = false;        // the link's gathering folder cannot be made
  };
  const std::vector<Case> cases = {
      {"three of five, linked by the same request",
       {"+SU.LINUX", "%RESCAN SU.LINUX 3"},
       {{"SU.LINUX", "3 messages sent"}},
       {"m3", "m4", "m5"}},
      {"R= form and wildcards",
       {"+SU.*", "%RESCAN su.l* R=2", "%RESCAN SU.T* 2"},
       {{"SU.LINUX", "2 messages sent"}, {"SU.TALK", "0 messages sent"}},
       {"m4", "m5"}},
      {"not linked",
       {"%RESCAN SU.LINUX 3", "%RESCAN NO.SUCH", "%RESCAN SU.T* 3"},
       {{"SU.LINUX", "not linked"}, {"NO.SUCH", "not found"}, {"SU.T*", "not linked"}},
       {}},
      {"a number above the cap",
       {"+SU.LINUX", "%RESCAN SU.LINUX 99999999999999999999999999"},
       {{"SU.LINUX", "5 messages sent (at most 10000 a rescan)"}},
       {"m1", "m2", "m3", "m4", "m5"}},
      {"the default count and bad numbers",
       {"+SU.LINUX", "+SU.TALK", "%RESCAN SU.TALK 0", "%RESCAN SU.T* many", "%RESCAN SU.LINUX"},
       {{"SU.LINUX", "5 messages sent"},
        {"SU.TALK", "bad number of messages"},
        {"SU.T*", "bad number of messages"}},
       {"m1", "m2", "m3", "m4", "m5"}},
      {"a paused link",
       {"+SU.LINUX", "%PAUSE", "%RESCAN SU.LINUX 2"},
       {{"SU.LINUX", "not sent: mail to you is paused"}},
       {}},
      {"packets that cannot be written",
       {"+SU.LINUX", "%RESCAN SU.LINUX 2"},
       {{"SU.LINUX", "rescan failed; please try again later"}},
       {},
       true},
  };
  Reconfigure("Outbound out\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    std::vector<OutMessage> mail;
    for (const char* text : {"m1", "m2", "m3", "m4", "m5"})
      mail.push_back(Echo(1, "SU.LINUX", text));
    Inbound("echo.pkt", 1, mail);
    ASSERT_EQ(Import().exit_code, 0);
    std::vector<StoredMessage> before = Base(BaseType::kJam, "jam/su.linux");
    ASSERT_EQ(before.size(), 5u);
    ASSERT_TRUE(FilesIn(dir_ / "out").empty());
    if (c.unwritable) WriteFile(dir_ / "state" / "outgoing" / "2.5020.2.0", "a file, no folder");

    Inbound("req.pkt", 2, {Request(2, "secret", c.lines)});
    RunResult r = Import();
    ASSERT_EQ(r.exit_code, 0) << r.console;
    std::vector<Reply> replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    for (const auto& [tag, status] : c.statuses)
      EXPECT_EQ(StatusOf(replies[0].lines, tag), status) << tag;
    EXPECT_EQ(RescannedTo(dir_ / "out", "139c0002.flo"), c.sent);
    const RawLogLine* logged = r.Find("areafix.rescan");
    EXPECT_EQ(r.Has("areafix.rescan.failed"), c.unwritable);
    if (c.sent.empty()) {
      EXPECT_FALSE(fs::exists(dir_ / "out" / "139c0002.flo"));
    } else {
      ASSERT_NE(logged, nullptr);
      EXPECT_EQ(logged->args, (std::vector<std::string>{"SU.LINUX", "2:5020/2.0",
                                                        std::to_string(c.sent.size())}));
    }
    // Moved in the same run: nothing stays gathered. The base is only read.
    if (!c.unwritable) {
      EXPECT_TRUE(FilesIn(dir_ / "state" / "outgoing" / "2.5020.2.0").empty());
    }
    std::vector<StoredMessage> after = Base(BaseType::kJam, "jam/su.linux");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].attributes, before[i].attributes);
      EXPECT_EQ(after[i].lines, before[i].lines);
    }
  }
}

// What the requests change is what `links` shows, who set each entry, and what the next request
// sees: the changed password, the paused link.
TEST_F(AreafixTest, ChangesShowInTheLinksTable) {
  Inbound("a.pkt", 2, {Request(2, "secret", {"+SU.LINUX", "-SU.GENERAL", "%PAUSE", "%PWD Fresh"})});
  ASSERT_EQ(Import().exit_code, 0);
  // Each import routes the replies the one before wrote: they are read after every run.
  std::vector<Reply> replies = Replies();
  std::string state = ReadFile(dir_ / "state" / "links.state");
  std::string config = ReadFile(dir_ / "trelvane.cfg");

  RunResult r = Links();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::vector<std::string>> entries;
  for (const RawLogLine& l : r.log)
    if (l.id == "links.entry") entries.push_back(l.args);
  const std::vector<std::vector<std::string>> want = {
      {"SU.LINUX", "2:5020/1.0", "config", ""},
      {"SU.LINUX", "2:5020/2.0", "areafix", "paused"},
      {"SU.GENERAL", "2:5020/1.0", "config", ""},
      {"NODE.FILES", "2:5020/1.0", "config", ""},
  };
  EXPECT_EQ(entries, want);
  EXPECT_NE(r.console.find("2:5020/2.0        areafix     paused"), std::string::npos) << r.console;

  // The old password no longer works, the new one does; the configuration is never rewritten.
  Inbound("b.pkt", 2, {Request(2, "secret", {"+SU.TALK"})});
  RunResult old_pw = Import();
  ASSERT_TRUE(old_pw.Has("areafix.refused"));
  for (Reply& rep : Replies()) replies.push_back(std::move(rep));
  Inbound("c.pkt", 2, {Request(2, "FRESH", {"%RESUME", "+SU.GENERAL"})});
  RunResult new_pw = Import();
  ASSERT_TRUE(new_pw.Has("areafix.request"));
  EXPECT_EQ(ReadFile(dir_ / "trelvane.cfg"), config);
  for (Reply& rep : Replies()) replies.push_back(std::move(rep));
  ASSERT_EQ(replies.size(), 3u);
  std::vector<std::string> general;
  for (const Reply& rep : replies) general.push_back(StatusOf(rep.lines, "SU.GENERAL"));
  std::sort(general.begin(), general.end());
  EXPECT_EQ(general, (std::vector<std::string>{"(no line)", "added", "removed"}));
  RunResult after = Links();
  EXPECT_NE(after.console.find("2:5020/2.0        config"), std::string::npos) << after.console;
  EXPECT_EQ(after.console.find("paused"), std::string::npos) << after.console;
}

// `Pause Yes` in a link's block (what `convert` makes of hpt's `pause`): no echomail for it, and
// its own %RESUME cannot lift it; `links` marks it paused.
TEST_F(AreafixTest, PauseInTheLinkBlockOutlastsItsResume) {
  node_.replace(node_.find("  Areafix.AllowPwd Yes\n"), 0, "  Pause Yes\n");
  SetUp();
  auto links_written = [](const RunResult& r) {
    std::vector<std::string> out;
    for (const RawLogLine& l : r.log)
      if (l.id == "import.summary.link") out.push_back(l.args.at(0));
    return out;
  };
  Inbound("a.pkt", 1, {Echo(1, "SU.GENERAL", "first")});
  RunResult first = Import();
  ASSERT_EQ(first.exit_code, 0) << first.console;
  ASSERT_TRUE(first.Has("import.summary.area")) << first.console;
  EXPECT_EQ(links_written(first), std::vector<std::string>{}) << first.console;

  Inbound("b.pkt", 2, {Request(2, "secret", {"%RESUME"})});
  ASSERT_EQ(Import().exit_code, 0);
  std::vector<Reply> replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(StatusOf(replies[0].lines, "%RESUME"), "paused by the sysop");
  ASSERT_EQ(Import().exit_code, 0);  // routes the reply, netmail, which a pause never stops

  Inbound("c.pkt", 1, {Echo(1, "SU.GENERAL", "second")});
  RunResult second = Import();
  ASSERT_EQ(second.exit_code, 0) << second.console;
  EXPECT_EQ(links_written(second), std::vector<std::string>{}) << second.console;
  RunResult table = Links();
  EXPECT_NE(table.console.find("2:5020/2.0        config      paused"), std::string::npos)
      << table.console;
}

TEST_F(AreafixTest, ThousandsOfLinesGetOneBoundedReply) {
  std::vector<std::string> lines;
  for (int i = 0; i < 12000; ++i) lines.push_back(i % 2 == 0 ? "+SU.LINUX" : "-SU.LINUX");
  Inbound("big.pkt", 2, {Request(2, "secret", lines)});
  RunResult r = RunProgram(dir_, {"-q", "-c", (dir_ / "trelvane.cfg").string(), "import"}, {},
                           std::chrono::seconds(60));
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* req = r.Find("areafix.request");
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->args, (std::vector<std::string>{"2:5020/2.0", "10000"}));
  std::vector<Reply> replies = Replies();
  ASSERT_GE(replies.size(), 1u);
  size_t total = 0, added = 0;
  bool told = false;
  for (const Reply& rep : replies) {
    EXPECT_EQ(rep.to_node, 2u);
    total += rep.lines.size();
    for (const std::string& l : rep.lines) {
      added += l.rfind("SU.LINUX .", 0) == 0 && l.ends_with(" added") ? 1 : 0;
      told = told || l.rfind("2000 more lines were not handled", 0) == 0;
    }
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(added, 5000u);
  EXPECT_LT(total, 10100u);
}

// A request for an area we do not carry goes to the uplink's robot; the area is created when the
// uplink sends its first message, with the uplink and the requester as its links.
TEST_F(AreafixTest, RequestsForUnknownAreasGoToTheUplink) {
  Reconfigure("Areafix.Uplink 2:5020/1\n");
  Inbound("a.pkt", 2, {Request(2, "secret", {"+SU.WANTED", "+BAD/../TAG"})});
  ASSERT_EQ(Import().exit_code, 0);
  std::vector<Reply> replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  const Reply* to_uplink = nullptr;
  const Reply* to_requester = nullptr;
  for (const Reply& r : replies) (r.to_node == 1 ? to_uplink : to_requester) = &r;
  ASSERT_NE(to_uplink, nullptr);
  ASSERT_NE(to_requester, nullptr);
  EXPECT_EQ(to_uplink->to, "AreaFix");
  EXPECT_EQ(to_uplink->from, "Sysop");  // a robot's message would go unanswered there
  EXPECT_EQ(to_uplink->subject, "UpOne");
  EXPECT_TRUE(HasLine(to_uplink->lines, "+SU.WANTED"));
  EXPECT_FALSE(HasLine(to_uplink->lines, "+BAD/../TAG"));
  EXPECT_EQ(StatusOf(to_requester->lines, "SU.WANTED"), "forwarded to uplink");
  EXPECT_EQ(StatusOf(to_requester->lines, "BAD/../TAG"), "not found");

  // Link 1 may not create areas in general, but this one it was asked for.
  Inbound("b.pkt", 1, {Echo(1, "SU.WANTED", "first"), Echo(1, "SU.OTHER", "second")});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* created = r.Find("areafix.area.created");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->args.at(0), "SU.WANTED");
  EXPECT_EQ(created->args.at(1), "2:5020/1.0");
  EXPECT_EQ(r.Count("areafix.area.created"), 1);
  EXPECT_EQ(Base(BaseType::kJam, "jam/su.wanted").size(), 1u);
  EXPECT_EQ(Base(BaseType::kJam, "jam/bad").size(), 1u);  // SU.OTHER

  RunResult links = Links();
  std::vector<std::vector<std::string>> entries;
  for (const RawLogLine& l : links.log)
    if (l.id == "links.entry" && l.args.at(0) == "SU.WANTED") entries.push_back(l.args);
  const std::vector<std::vector<std::string>> want = {
      {"SU.WANTED", "2:5020/1.0", "autocreate", ""},
      {"SU.WANTED", "2:5020/2.0", "areafix", ""},
  };
  EXPECT_EQ(entries, want);
}

// A hub's access rules: a link sees and links only the areas of its groups (and the ungrouped
// ones), cannot drop a mandatory area, and %AVAIL shows the uplink's list, from which alone
// requests are forwarded. No reply names an area the link may not see.
TEST_F(AreafixTest, GroupsMandatoryAreasAndTheUplinksList) {
  WriteFile(dir_ / "uplink.lst",
            "; the uplink's areas\nUP.ONLY Only at the uplink\n\nSU.RULES\nHUB.SECRET staff\n");
  Reconfigure(R"(
Link 2:5020/4
  Areafix.Password Four
  Groups HUB, OTHER
End
Area HUB.INTERNAL
  Type Jam
  Path jam/hub.internal
  Group hub
End
Area HUB.SECRET
  Type Jam
  Path jam/hub.secret
  Group STAFF
End
Area SU.RULES
  Type Jam
  Path jam/su.rules
  Mandatory Yes
  Links 2:5020/4
End
Areafix.Uplink 2:5020/1
Areafix.Avail.File uplink.lst
)");
  Inbound("a.pkt", 4,
          {Request(4, "four",
                   {"%LIST", "+HUB.*", "+HUB.SECRET", "%AVAIL", "+UP.ONLY", "+NOT.OFFERED",
                    "-SU.RULES", "-*", "%QUERY"})});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::vector<std::string>> linked, unlinked;
  for (const RawLogLine& l : r.log) {
    if (l.id == "areafix.linked") linked.push_back(l.args);
    if (l.id == "areafix.unlinked") unlinked.push_back(l.args);
  }
  const std::vector<std::vector<std::string>> hub = {{"HUB.INTERNAL", "2:5020/4.0"}};
  EXPECT_EQ(linked, hub);
  EXPECT_EQ(unlinked, hub);  // -* took what +HUB.* gave, and left the mandatory area
  EXPECT_EQ(r.Count("areafix.mandatory.kept"), 2);
  const RawLogLine* forwarded = r.Find("areafix.forwarded");
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(forwarded->args, (std::vector<std::string>{"2:5020/4.0", "2:5020/1.0", "1"}));

  const Reply* to_link = nullptr;
  const Reply* to_uplink = nullptr;
  std::vector<Reply> replies = Replies();
  for (const Reply& reply : replies) (reply.to_node == 4 ? to_link : to_uplink) = &reply;
  ASSERT_NE(to_link, nullptr);
  ASSERT_NE(to_uplink, nullptr);
  EXPECT_TRUE(HasLine(to_uplink->lines, "+UP.ONLY"));
  EXPECT_FALSE(HasLine(to_uplink->lines, "+NOT.OFFERED"));
  EXPECT_FALSE(HasLine(to_uplink->lines, "+HUB.SECRET"));
  const std::vector<std::string>& lines = to_link->lines;
  EXPECT_EQ(StatusOf(lines, "HUB.SECRET"), "not found");
  EXPECT_EQ(StatusOf(lines, "UP.ONLY"), "forwarded to uplink");
  EXPECT_EQ(StatusOf(lines, "NOT.OFFERED"), "not found");
  EXPECT_EQ(StatusOf(lines, "SU.RULES"), "mandatory, not removed");
  EXPECT_EQ(StatusOf(lines, "HUB.INTERNAL"), "removed");
  for (const char* line : {"  HUB.INTERNAL", "  SU.LINUX", "  UP.ONLY Only at the uplink",
                           "* SU.RULES", "Areas of the uplink you may ask for (* linked):"})
    EXPECT_TRUE(HasLine(lines, line)) << line;
  // The link named HUB.SECRET itself; no other line does.
  for (const std::string& line : lines)
    EXPECT_TRUE(line.find("HUB.SECRET") == std::string::npos || line.rfind("HUB.SECRET .", 0) == 0)
        << line;
  EXPECT_TRUE(Base(BaseType::kJam, "jam/hub.secret").empty());
}

// A read-only link gets the area's mail; what it sends there goes to BadArea with the reason.
TEST_F(AreafixTest, ReadOnlyLinkGetsMailButMayNotPost) {
  Reconfigure("Area SU.RO\n  Type Jam\n  Path jam/su.ro\n  Links 2:5020/1 2:5020/2:RO\nEnd\n");
  RunResult check = RunKernel(dir_, {"check"});
  EXPECT_FALSE(check.Has("config.value.bad")) << check.console;
  EXPECT_FALSE(check.Has("config.area.link.undefined")) << check.console;
  Inbound("a.pkt", 2, {Echo(2, "SU.RO", "from the read-only link")});
  Inbound("b.pkt", 1, {Echo(1, "SU.RO", "from link one")});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* refused = r.Find("import.area.readonly");
  ASSERT_NE(refused, nullptr) << r.console;
  EXPECT_EQ(refused->args.at(1), "SU.RO");
  EXPECT_EQ(refused->args.at(2), "2:5020/2.0");
  EXPECT_EQ(r.Count("import.area.readonly"), 1);
  std::vector<StoredMessage> area = Base(BaseType::kJam, "jam/su.ro");
  ASSERT_EQ(area.size(), 1u);
  EXPECT_TRUE(HasLine(area[0].lines, "from link one"));
  EXPECT_EQ(Base(BaseType::kJam, "jam/bad").size(), 1u);
  bool for_two = false;
  for (const std::string& f : FilesIn(dir_ / "outbound")) for_two |= f.rfind("139c0002.", 0) == 0;
  EXPECT_TRUE(for_two) << "link two gets the area's mail";
}

// A node without a template block still takes the areas it asked its uplink for: the built-in
// template makes a Jam base in the state folder.
TEST_F(AreafixTest, BuiltInTemplateWithoutATemplateBlock) {
  node_.erase(node_.find("Block AutoCreate.Template"));
  Reconfigure("Areafix.Uplink 2:5020/1\n");
  Inbound("a.pkt", 2, {Request(2, "secret", {"+SU.WANTED"})});
  ASSERT_EQ(Import().exit_code, 0);
  Inbound("b.pkt", 1, {Echo(1, "SU.WANTED", "first")});
  Inbound("c.pkt", 3, {Echo(3, "NEW.AREA", "created by link 3")});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::vector<std::string>> created;
  for (const RawLogLine& l : r.log)
    if (l.id == "areafix.area.created") created.push_back(l.args);
  const std::vector<std::vector<std::string>> want = {
      {"SU.WANTED", "2:5020/1.0", (dir_ / "state" / "bases" / "su.wanted").string()},
      {"NEW.AREA", "2:5020/3.0", (dir_ / "state" / "bases" / "new.area").string()},
  };
  EXPECT_EQ(created, want);
  EXPECT_EQ(Base(BaseType::kJam, "state/bases/su.wanted").size(), 1u);
  EXPECT_EQ(Base(BaseType::kJam, "state/bases/new.area").size(), 1u);
  EXPECT_TRUE(Base(BaseType::kJam, "jam/bad").empty());
}

// A template of Type Squish makes Squish bases, and the area it made stays one when the next run
// reads it back from the link state.
TEST_F(AreafixTest, SquishTemplateMakesSquishBases) {
  const std::string jam = "Block AutoCreate.Template\n  Type Jam\n";
  node_.replace(node_.find(jam), jam.size(), "Block AutoCreate.Template\n  Type Squish\n");
  Reconfigure("");
  Inbound("c.pkt", 3, {Echo(3, "NEW.AREA", "created by link 3")});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_NE(r.Find("areafix.area.created"), nullptr) << r.console;
  EXPECT_TRUE(fs::exists(dir_ / "jam/new.area.sqd"));
  Inbound("d.pkt", 3, {Echo(3, "NEW.AREA", "second")});
  ASSERT_EQ(Import().exit_code, 0);
  std::vector<StoredMessage> got = Base(BaseType::kSquish, "jam/new.area");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(Base(BaseType::kJam, "jam/bad").empty());
}

TEST_F(AreafixTest, AreasCreatedOnFirstMailAndHostileTags) {
  const std::string long_tag(61, 'L');
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"dot dot", "../x"},
      {"slash", "a/b"},
      {"61 characters", long_tag},
      {"control byte", "EVIL\x07TAG"},
      {"a dot", "."},
      {"dots inside", "A..B"},
  };
  std::vector<OutMessage> mail;
  for (const auto& [name, tag] : hostile) mail.push_back(Echo(3, tag, name));
  mail.push_back(Echo(3, "NEW.Area", "created"));
  mail.push_back(Echo(3, "new.area", "into the new area"));
  mail.push_back(Echo(2, "FROM.TWO", "link two may not create"));
  Inbound("a.pkt", 3, std::vector<OutMessage>(mail.begin(), mail.end() - 1));
  Inbound("b.pkt", 2, {mail.back()});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;

  std::vector<std::string> refused;
  for (const RawLogLine& l : r.log)
    if (l.id == "areafix.area.refused") refused.push_back(l.args.at(0));
  EXPECT_EQ(refused.size(), hostile.size());
  EXPECT_EQ(Base(BaseType::kJam, "jam/bad").size(), hostile.size() + 1);
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "x.jhr"));
  EXPECT_FALSE(fs::exists(dir_ / "jam" / "a"));
  for (const std::string& f : FilesIn(dir_ / "jam"))
    EXPECT_TRUE(f.rfind("bad.", 0) == 0 || f.rfind("new.area.", 0) == 0) << f;

  const RawLogLine* created = r.Find("areafix.area.created");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->args.at(0), "NEW.Area");
  EXPECT_EQ(created->args.at(1), "2:5020/3.0");
  EXPECT_EQ(created->args.at(2), (dir_ / "jam" / "new.area").string());
  EXPECT_EQ(Base(BaseType::kJam, "jam/new.area").size(), 2u);

  // The next run knows the area from the state file alone: its mail goes in, and it is offered
  // to AreaFix like a configured one, template keys included.
  Inbound("c.pkt", 3, {Echo(3, "NEW.AREA", "second run")});
  RunResult again = Import();
  EXPECT_FALSE(again.Has("areafix.area.created"));
  EXPECT_EQ(Base(BaseType::kJam, "jam/new.area").size(), 3u);
  Inbound("d.pkt", 2, {Request(2, "secret", {"+NEW.AREA"})});
  ASSERT_EQ(Import().exit_code, 0);
  std::vector<Reply> replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(StatusOf(replies[0].lines, "NEW.Area"), "added");  // the tag as it first came
  EXPECT_NE(Links().console.find("NEW.Area"), std::string::npos);
}

// A damaged state file: every bad line is logged with its number and skipped, the good ones are
// used, and the file is left as it was.
TEST_F(AreafixTest, DamagedStateFileIsLoggedAndStillUsed) {
  std::string state =
      "# trelvane links state 1\n"
      "link\tSU.TALK\t2:5020/2.0\tareafix\n"
      "link\tSU.TALK\tnot-an-address\tareafix\n"
      "area\tEVIL\tJam\trelative/path\tAutoCreate.Template\t1\n"
      "\x01\x02\x03garbage\xFF\n"
      "pause\n"
      "area\tMADE\tJam\t" +
      (dir_ / "jam" / "made").string() +
      "\tAutoCreate.Template\t1797222000\n"
      "unlink\tSU.GENERAL\t2:5020/1.0\n"
      "link\tMADE\t2:5020/3.0\tautocreate\n";
  WriteFile(dir_ / "state" / "links.state", state);
  RunResult r = Links();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::string> bad_lines;
  for (const RawLogLine& l : r.log)
    if (l.id == "linkstate.line.bad") bad_lines.push_back(l.args.at(1));
  EXPECT_EQ(bad_lines, (std::vector<std::string>{"3", "4", "5", "6"}));
  std::vector<std::vector<std::string>> entries;
  for (const RawLogLine& l : r.log)
    if (l.id == "links.entry") entries.push_back(l.args);
  const std::vector<std::vector<std::string>> want = {
      {"SU.LINUX", "2:5020/1.0", "config", ""}, {"SU.GENERAL", "2:5020/2.0", "config", ""},
      {"SU.TALK", "2:5020/2.0", "areafix", ""}, {"NODE.FILES", "2:5020/1.0", "config", ""},
      {"MADE", "2:5020/3.0", "autocreate", ""},
  };
  EXPECT_EQ(entries, want);
  EXPECT_NE(r.console.find("MADE"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "state" / "links.state"), state);

  // Mail for the created area goes into it; a change written later keeps the lines it could not
  // read, as they were.
  Inbound("a.pkt", 3, {Echo(3, "MADE", "hello")});
  ASSERT_EQ(Import().exit_code, 0);
  EXPECT_EQ(Base(BaseType::kJam, "jam/made").size(), 1u);
  Inbound("b.pkt", 2, {Request(2, "secret", {"+SU.LINUX"})});
  ASSERT_EQ(Import().exit_code, 0);
  std::string saved = ReadFile(dir_ / "state" / "links.state");
  EXPECT_NE(saved.find("link\tSU.LINUX\t2:5020/2.0\tareafix\n"), std::string::npos) << saved;
  for (const char* kept : {"link\tSU.TALK\tnot-an-address\tareafix\n", "\x01\x02\x03garbage\xFF\n",
                           "link\tMADE\t2:5020/3.0\tautocreate\n"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept;
}

// A state file that cannot be read (here: far larger than any real one) is logged and never
// replaced: the node runs on the configuration alone and changes nothing it cannot store.
TEST_F(AreafixTest, UnreadableStateFileIsNeverReplaced) {
  fs::path file = dir_ / "state" / "links.state";
  WriteFile(file, "link\tSU.TALK\t2:5020/2.0\tareafix\n");
  fs::resize_file(file, uint64_t{300} << 20);  // sparse: no disk space taken
  Inbound("a.pkt", 3, {Echo(3, "NEW.AREA", "would create")});
  Inbound("b.pkt", 2, {Request(2, "secret", {"+SU.LINUX"})});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("linkstate.unreadable"));
  EXPECT_TRUE(r.Has("linkstate.unwritable"));
  EXPECT_FALSE(r.Has("areafix.area.created"));
  EXPECT_EQ(Base(BaseType::kJam, "jam/bad").size(), 1u);
  EXPECT_EQ(fs::file_size(file), uint64_t{300} << 20);
  std::ifstream in(file, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "link\tSU.");
  std::vector<Reply> replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(
      HasLine(replies[0].lines, "Your changes could not be stored; please try again later."));
}

// Another robot's answer to our robot is marked handled and never answered: two robots must not
// reply to each other for ever.
TEST_F(AreafixTest, RobotRepliesAreNeverAnswered) {
  OutMessage m = Request(1, "AreaFix reply: node change request", {"SU.WANTED ...... added"});
  m.from_name = "AreaMgr";
  Inbound("a.pkt", 1, {m});
  RunResult r = Import();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* ignored = r.Find("areafix.robot.ignored");
  ASSERT_NE(ignored, nullptr);
  EXPECT_EQ(ignored->args, (std::vector<std::string>{"2:5020/1.0", "AreaMgr"}));
  EXPECT_TRUE(FilesIn(dir_ / "local").empty());
  std::vector<StoredMessage> netmail = Base(BaseType::kMsg, "netmail");
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_NE(netmail[0].attributes & 0x0004u, 0u);
}

}  // namespace
}  // namespace tv::test
