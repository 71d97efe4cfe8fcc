// `trelvane post` end to end: the real kernel, the real postor plug-in and USER service, the packet
// read back from disk by the tests' own reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/postor_packet_reader.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

// Each test gets its own temporary folder. Tests that set `extra` call SetUp again so the
// configuration file is rewritten with those keys appended.
class PostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = dir.path() / "outbound";
    WriteConfig(dir.path(), "Plugin POSTOR\nFlags.Dir " + (dir.path() / "flags").string() +
                                "\nPost.PathName " + out.string() +
                                "\nPost.pkt.From 2:5020/9999\nPost.pkt.To 2:5020/1\n" + extra);
  }

  // Each call overwrites message.txt, so a test can post several messages in turn.
  RunResult Post(std::string_view message) {
    WriteFile(dir.path() / "message.txt", message);
    return RunKernel(dir.path(), {"-c", (dir.path() / "trelvane.cfg").string(), "post",
                                  (dir.path() / "message.txt").string()});
  }

  // The one packet in the output folder.
  ReadPacket OnlyPacket() {
    // These are EXPECTs rather than ASSERTs: with no file, a default ReadPacket (not ok, no
    // messages) is returned, and the caller's own checks then fail.
    std::vector<std::string> files = FilesIn(out);
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    ReadPacket p = ParsePacket(ReadFile(out / files[0]));
    EXPECT_TRUE(p.ok) << p.error;
    return p;
  }

  TempDir dir;
  fs::path out;
  std::string extra;
};

// The headers run to the first blank line. The body mixes CR LF and LF endings, has bytes above
// 0x7F, and uses the @OriginAddr placeholder; the last line has no newline.
constexpr char kEchomail[] =
    "Format: Packet\n"
    "Name: news????.pkt\n"
    "Area.Tag: SU.GENERAL\n"
    "Area.Type: Echomail\n"
    "Msg.From: 2:5020/9999,Node Sysop\n"
    "Msg.To: 2:5020/1,All\n"
    "Msg.Subj: Weekly announcement\n"
    "pkt.Password: Secret\n"
    "Flag: news.flg\n"
    "\n"
    "Hello, All!\r\n"
    "\x8F\xE0\xA8\xA2\xA5\xE2 from @OriginAddr.\n"
    "\n"
    "--- trelvane\n"
    " * Origin: Example node (2:5020/9999)";

TEST_F(PostCommandTest, EchomailPacketReadBack) {
  RunResult r = Post(kEchomail);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_TRUE(r.Has("post.result"));
  EXPECT_EQ(r.Find("post.result")->args.at(0), "written");
  ASSERT_TRUE(r.Has("postor.packet.written"));

  std::vector<std::string> files = FilesIn(out);
  ASSERT_EQ(files.size(), 1u);
  // The four '?' of the Name header become four upper-case hex digits.
  EXPECT_TRUE(std::regex_match(files[0], std::regex("news[0-9A-F]{4}\\.pkt"))) << files[0];
  ReadPacket p = OnlyPacket();
  EXPECT_EQ(p.header.type, 2u);
  EXPECT_EQ(p.header.orig_zone, 2u);
  EXPECT_EQ(p.header.orig_net, 5020u);
  EXPECT_EQ(p.header.orig_node, 9999u);
  EXPECT_EQ(p.header.dest_node, 1u);
  EXPECT_EQ(p.header.cw, 1u);
  // The copy holds the same value as `cw` with its two bytes swapped: 0x0001 becomes 0x0100.
  EXPECT_EQ(p.header.cw_copy, 0x100u);
  // The password is upper-cased and padded with NULs to 8 bytes.
  EXPECT_EQ(p.header.password, std::string("SECRET\0\0", 8));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_TRUE(p.terminated);
  const ReadMessage& m = p.messages[0];
  EXPECT_EQ(m.from, "Node Sysop");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, "Weekly announcement");
  EXPECT_TRUE(
      std::regex_match(m.date, std::regex("\\d\\d [A-Z][a-z]{2} \\d\\d  \\d\\d:\\d\\d:\\d\\d")))
      << m.date;
  // There are three kludge lines (AREA, MSGID, PID) and five body lines. "Hello, All!\r\n" counts
  // as one line, and the tear line at index 6 is not checked.
  ASSERT_EQ(m.lines.size(), 8u);
  EXPECT_EQ(m.lines[0], "AREA:SU.GENERAL");
  EXPECT_TRUE(std::regex_match(m.lines[1], std::regex("\x01MSGID: 2:5020/9999\\.0 [0-9a-fA-F]{8}")))
      << m.lines[1];
  EXPECT_EQ(m.lines[2], "\x01PID: trelvane 0.14.2");
  EXPECT_EQ(m.lines[3], "Hello, All!");
  // @OriginAddr is replaced by the From address with its point, ".0".
  EXPECT_EQ(m.lines[4], "\x8F\xE0\xA8\xA2\xA5\xE2 from 2:5020/9999.0.");
  EXPECT_EQ(m.lines[5], "");
  EXPECT_EQ(m.lines[7], " * Origin: Example node (2:5020/9999)");
  // The flag is created in Flags.Dir under its name upper-cased.
  EXPECT_TRUE(fs::exists(dir.path() / "flags" / "NEWS.FLG"));
}

TEST_F(PostCommandTest, NetmailFromAPointWithConfigDefaults) {
  // Format, area type and name come from the configuration, so the message below leaves them out.
  extra = "Post.Format Packet\nPost.Area.Type Netmail\nPost.Name point.pkt\n";
  SetUp();
  RunResult r = Post(
      "Msg.From: 2:5020/9999.7,Point Seven\n"
      "Msg.To: 2:5020/1,Hub Sysop\n"
      "Msg.Subj: Routing\n\nPlease route my mail.\n");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ReadPacket p = OnlyPacket();
  ASSERT_EQ(p.messages.size(), 1u);
  const auto& lines = p.messages[0].lines;
  ASSERT_GE(lines.size(), 4u);
  // INTL gives destination, then origin, both without a point. The point 7 is carried by FMPT,
  // while MSGID has the full point address.
  EXPECT_EQ(lines[0], "\x01INTL 2:5020/1 2:5020/9999");
  EXPECT_EQ(lines[1],
            "\x01"
            "FMPT 7");
  EXPECT_EQ(lines[2].rfind("\x01MSGID: 2:5020/9999.7 ", 0), 0u);
  EXPECT_EQ(lines.back(), "Please route my mail.");
}

TEST_F(PostCommandTest, SmallMaximumCutsPartsAndSinglePacketClosesAtTheEnd) {
  // 500 is below what postor accepts, so the log shows it adjusted. The 100 lines of 20 bytes then
  // go out as three parts in the one packet.
  extra = "Postor.Max.Message.Size 500\n";
  SetUp();
  std::string msg =
      "Format: Packet\nName: big.pkt\nArea.Tag: FIDO.TEST\nArea.Type: Echo\n"
      "Msg.From: 2:5020/9999,Sysop\nMsg.To: 2:5020/1,All\npkt.SinglePacket: Yes\n\n";
  for (int i = 0; i < 100; ++i) {
    std::string line = "line " + std::to_string(i + 1);
    line.resize(20, '.');
    msg += line + "\n";
  }
  RunResult r = Post(msg);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("postor.max.size.adjusted"));
  EXPECT_TRUE(r.Has("postor.shared.closed"));
  ReadPacket p = OnlyPacket();
  ASSERT_EQ(p.messages.size(), 3u);
  std::set<std::string> serials;
  const size_t want[] = {49, 49, 2};
  for (size_t i = 0; i < 3; ++i) {
    // Each part starts with the three kludge lines. The MSGID at index 1 must differ between
    // parts.
    EXPECT_EQ(p.messages[i].lines.size(), 3 + want[i]);
    serials.insert(p.messages[i].lines.at(1));
  }
  EXPECT_EQ(serials.size(), 3u);
}

TEST_F(PostCommandTest, TextPosting) {
  RunResult r = Post("Format: Text\nName: bulletin.txt\nArea.Type: Echo\n\nline one\r\n\nline 3\n");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  // A text posting ends every line with CR LF. The line that already had CR LF is not given a
  // second CR, and the blank line is kept.
  EXPECT_EQ(ReadFile(out / "bulletin.txt"), "line one\r\n\r\nline 3\r\n");
}

// A header value that becomes a line of the packet's text stays one line: a lone CR (kept by the
// `post` reader, which ends lines at LF) or another control byte in the area tag would otherwise
// end the AREA line and forge a kludge after it.
TEST_F(PostCommandTest, AreaTagStaysOnItsLine) {
  // The area tag holds a CR, a 0x01 and an ESC. Each one becomes a space in the AREA line, as the
  // expected value below shows.
  RunResult r = Post(
      "Format: Packet\nName: tag.pkt\nArea.Tag: SU.GENERAL\r\x01"
      "FORGED: 1\x1b\n"
      "Area.Type: Echo\nMsg.From: 2:5020/9999,Sysop\nMsg.To: 2:5020/1,All\n\nbody\n");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ReadPacket p = OnlyPacket();
  ASSERT_EQ(p.messages.size(), 1u);
  const auto& lines = p.messages[0].lines;
  // Four lines means the forged text became no kludge line of its own.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "AREA:SU.GENERAL  FORGED: 1 ");
  EXPECT_EQ(lines[1].rfind("\x01MSGID: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("\x01PID: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "body");
}

TEST_F(PostCommandTest, BadInputGivesItsCodeAndNoPacket) {
  WriteFile(dir.path() / "plainfile", "x");
  // A file already in the output folder. Each failing case must leave it untouched and add nothing
  // beside it.
  WriteFile(out / "taken.pkt", "old");
  const std::string base =
      "Name: new.pkt\nArea.Tag: FIDO.TEST\nMsg.From: 2:5020/9999,Sysop\nMsg.To: 2:5020/1,All\n";
  struct Case {
    const char* what;
    std::string message;
    int exit_code;
    const char* log_id;
  };
  // An empty Format value counts as missing, not as an unknown format. PathName under a plain file
  // cannot be created. A Name without wildcards that is already taken has no free name.
  const Case cases[] = {
      {"empty format", "Format:\nArea.Type: Echo\n" + base + "\nbody\n", 65, "post.missing"},
      {"unknown format", "Format: Zip\nArea.Type: Echo\n" + base + "\nbody\n", 65,
       "postor.bad.format"},
      {"empty area type", "Format: Packet\n" + base + "\nbody\n", 65, "post.missing"},
      {"unknown area type", "Format: Packet\nArea.Type: Local\n" + base + "\nbody\n", 65,
       "postor.bad.area.type"},
      {"bad address", "Format: Packet\nArea.Type: Echo\n" + base + "pkt.To: the hub\n\nbody\n", 65,
       "postor.bad.address"},
      {"unknown header", "Format: Packet\nArea.Type: Echo\nReply-To: me\n\nbody\n", 65,
       "post.bad.header"},
      {"folder cannot be made",
       "Format: Packet\nArea.Type: Echo\n" + base +
           "PathName: " + (dir.path() / "plainfile" / "out").string() + "\n\nbody\n",
       73, "error.cant.create"},
      {"no free name", "Format: Packet\nArea.Type: Echo\n" + base + "Name: taken.pkt\n\nbody\n", 75,
       "postor.no.free.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = Post(c.message);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    EXPECT_TRUE(r.Has(c.log_id));
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"taken.pkt"}));
    EXPECT_EQ(ReadFile(out / "taken.pkt"), "old");
  }
  RunResult r = Post("Format: Packet\nArea.Type: Echo\nReply-To: me\n\nbody\n");
  const RawLogLine* bad = r.Find("post.bad.header");
  ASSERT_NE(bad, nullptr);
  // "Reply-To: me" is the third line of this message, and the log gives that position along with
  // the line itself.
  EXPECT_EQ(bad->args.at(1), "3");
  EXPECT_EQ(bad->args.at(2), "Reply-To: me");
}

// What neither the message nor the configuration gives is named, every line of it in one run;
// what the node knows itself (its address, LocalInbound) fills the rest. A packet is never
// written without addresses.
TEST_F(PostCommandTest, MissingLinesNamedAndNodeDefaults) {
  struct Case {
    const char* what;
    std::string message;
    std::string missing;
  };
  const Case cases[] = {
      {"nearly nothing", "Msg.Subj: hi\n\nbody\n", "Format, Name, Area.Type"},
      {"no name", "Format: Packet\nArea.Type: Netmail\nMsg.To: 2:5020/1,Hub\n\nbody\n", "Name"},
      {"echomail without a tag", "Format: Packet\nName: e.pkt\nArea.Type: Echomail\n\nbody\n",
       "Area.Tag"},
      {"netmail to nobody", "Format: Packet\nName: n.pkt\nArea.Type: Netmail\n\nbody\n", "Msg.To"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = Post(c.message);
    EXPECT_EQ(r.exit_code, 65) << r.console;
    ASSERT_TRUE(r.Has("post.missing")) << r.console;
    // The missing names come as one comma-separated argument, in the order the expected strings
    // show.
    EXPECT_EQ(r.Find("post.missing")->args.at(1), c.missing);
    EXPECT_TRUE(FilesIn(out).empty());
  }

  // A node with LocalInbound and no Post keys: the packet goes there, from and to our address.
  const std::string netmail =
      "Format: Packet\nName: n.pkt\nArea.Type: Netmail\nMsg.To: 2:5020/1,Hub\nMsg.Subj: hi\n\n"
      "body\n";
  // The whole configuration is replaced: only POSTOR and LocalInbound, with no Post keys at all.
  WriteConfig(dir.path(), "Plugin POSTOR\nLocalInbound " + (dir.path() / "local").string() + "\n");
  RunResult r = Post(netmail);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_EQ(FilesIn(dir.path() / "local"), (std::vector<std::string>{"n.pkt"}));
  ReadPacket p = ParsePacket(ReadFile(dir.path() / "local" / "n.pkt"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.header.orig_zone, 2u);
  EXPECT_EQ(p.header.orig_node, 9999u);
  // The packet header goes from and to the node itself, while the message inside it is addressed
  // to node 1.
  EXPECT_EQ(p.header.dest_node, 9999u);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].orig_node, 9999u);
  EXPECT_EQ(p.messages[0].dest_node, 1u);

  // Without an Address nothing can stand in for the addresses: refused, not written as 0:0/0.
  std::string cfg = BaseConfig(
      dir.path(), "Plugin POSTOR\nLocalInbound " + (dir.path() / "none").string() + "\n");
  // This cuts the "Address " line out of the configuration, from its start through its newline.
  cfg.erase(cfg.find("Address "), cfg.find('\n', cfg.find("Address ")) - cfg.find("Address ") + 1);
  WriteFile(dir.path() / "trelvane.cfg", cfg);
  r = Post(netmail);
  EXPECT_EQ(r.exit_code, 65) << r.console;
  ASSERT_TRUE(r.Has("post.missing")) << r.console;
  EXPECT_EQ(r.Find("post.missing")->args.at(1), "pkt.From, pkt.To, Msg.From");
  EXPECT_TRUE(FilesIn(dir.path() / "none").empty());
}

TEST_F(PostCommandTest, NulLineAndAHundredThousandLines) {
  std::string msg =
      "Format: Packet\nName: many.pkt\nArea.Tag: FIDO.TEST\nArea.Type: Echo\n"
      "Msg.From: 2:5020/9999,Sysop\nMsg.To: 2:5020/1,All\n\n";
  // 255 NULs and CR LF make one line, which the packet carries as 255 spaces.
  msg += std::string(255, '\0') + "\r\n";  // a full kernel text and CR LF: one line
  for (int i = 0; i < 100000; ++i) msg += "body line " + std::to_string(i) + "\n";
  // The 600-byte line comes back as three lines that join into the original.
  msg += std::string(600, 'L') + "\n";  // longer than a kernel text: carried on, not cut
  RunResult r = Post(msg);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ReadPacket p = OnlyPacket();
  ASSERT_TRUE(p.ok);
  std::vector<std::string> body;
  for (const auto& m : p.messages) {
    EXPECT_EQ(m.lines.at(0), "AREA:FIDO.TEST");
    // Each part repeats the AREA line, and the first three lines of each part are skipped as
    // kludges.
    body.insert(body.end(), m.lines.begin() + 3, m.lines.end());
  }
  // This is the 100000 numbered lines, plus the NUL line, plus the three pieces of the long line.
  ASSERT_EQ(body.size(), 100000u + 1 + 3);
  EXPECT_EQ(body[0], std::string(255, ' '));
  EXPECT_EQ(body[1], "body line 0");
  EXPECT_EQ(body[100000], "body line 99999");
  EXPECT_EQ(body[100001] + body[100002] + body[100003], std::string(600, 'L'));
  // A body this large must be spread over many parts of the one packet.
  EXPECT_GT(p.messages.size(), 50u);
}

TEST_F(PostCommandTest, StandardInputThroughTheProgram) {
  // "-" makes `post` read the message from standard input, which is given kEchomail here.
  RunResult r = RunProgram(dir.path(), {"-c", (dir.path() / "trelvane.cfg").string(), "post", "-"},
                           kEchomail);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ReadPacket p = OnlyPacket();
  ASSERT_EQ(p.messages.size(), 1u);
  // Index 3 is the first body line after the three kludge lines.
  EXPECT_EQ(p.messages[0].lines[3], "Hello, All!");
}

}  // namespace
}  // namespace tv::test
