// `link` and `Import.Link`: reply chains from MSGID and REPLY, made through the real program with a
// real configuration, checked with the tests' own JAM reader and the raw *.MSG headers (not the
// kernel's base code). Arrival order, loops, shared MSGIDs, purged parents, runs that handle only
// the new messages, and state or bases that cannot be trusted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "tests/ftn_packet_writer.h"
#include "tests/scan_support.h"
#include "tests/squish_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

constexpr char kNode[] = R"(
Address 2:5020/9999
Link 2:5020/1
End
Area LINKED
  Type Jam
  Path jam/linked
  Links 2:5020/1
End
Area FIDO.MSG
  Type Msg
  Path msg/fido
  Links 2:5020/1
End
Area SQ.LINKED
  Type Squish
  Path squish/linked
  Links 2:5020/1
End
)";

// One message: its MSGID and REPLY keys ("" for none), written as full MSGIDs.
struct Post {
  std::string msgid, reply;
};

std::string MsgIdOf(const std::string& key) {
  return "2:5020/1 " + std::string(8 - std::min<size_t>(8, key.size()), '0') + key;
}

void WritePacket(const fs::path& dir, const std::string& name, const std::string& area,
                 const std::vector<Post>& posts) {
  std::vector<OutMessage> out;
  for (const Post& p : posts) {
    OutMessage m;
    m.from_node = 1;
    m.from_name = "Sender";
    m.to_name = "All";
    m.subject = "About " + p.msgid;
    m.lines = {"AREA:" + area};
    if (!p.msgid.empty()) m.lines.push_back("\x01MSGID: " + MsgIdOf(p.msgid));
    if (!p.reply.empty()) m.lines.push_back("\x01REPLY: " + MsgIdOf(p.reply));
    m.lines.push_back("Text of " + p.msgid);
    m.lines.push_back(" * Origin: sender (2:5020/1)");
    m.lines.push_back("SEEN-BY: 5020/1");
    out.push_back(std::move(m));
  }
  WriteFile(dir / "inbound" / name, MakePacket(1, out));
}

struct Links {
  uint32_t to = 0, first = 0, next = 0;
  bool operator==(const Links&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Links& l) {
  return os << "{to " << l.to << ", first " << l.first << ", next " << l.next << "}";
}

// The reply links of every live message of a JAM base, read with the tests' own reader.
std::map<uint32_t, Links> JamLinks(const fs::path& base) {
  JamImage image;
  std::string error;
  EXPECT_TRUE(ReadJamBase(base, &image, &error)) << error;
  std::map<uint32_t, Links> out;
  for (const auto& [n, m] : image.live) out[n] = {m.reply_to, m.reply_1st, m.reply_next};
  return out;
}

// ReplyTo and NextReply of a *.MSG file, read from its raw header.
Links MsgLinks(const fs::path& file) {
  MsgFile m;
  EXPECT_TRUE(DecodeMsg(ReadFile(file), &m)) << file;
  return {m.reply_to, m.next_reply, 0};
}

// A Squish message's replyto and its list of replies (up to the first 0), by UMSGID.
struct Listed {
  uint32_t to = 0;
  std::vector<uint32_t> replies;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  os << "{to " << l.to << ", replies";
  for (uint32_t r : l.replies) os << " " << r;
  return os << "}";
}

// The reply links of every message of a Squish base, read and checked with the tests' own reader.
std::map<uint32_t, Listed> SquishLinks(const fs::path& base) {
  SquishImage image;
  std::string error;
  EXPECT_TRUE(ReadSquishBase(base, &image, &error)) << error;
  std::map<uint32_t, Listed> out;
  for (const auto& [id, m] : image.live) {
    Listed& l = out[id];
    l.to = m.reply_to;
    for (uint32_t r : m.replies) {
      if (r == 0) break;
      l.replies.push_back(r);
    }
  }
  return out;
}

// The arguments of the link.area line of `tag`: handled, linked, waiting, loops.
std::vector<std::string> AreaLine(const RunResult& r, const std::string& tag) {
  for (const RawLogLine& l : r.log)
    if (l.id == "link.area" && !l.args.empty() && l.args[0] == tag)
      return {l.args.begin() + 1, l.args.end()};
  return {};
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteConfig(dir_.path(), kNode); }
  RunResult Run(const std::vector<std::string>& args) { return RunKernel(dir_.path(), args); }
  void Import() {
    RunResult r = Run({"import"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }
  fs::path Jam() const { return dir_ / "jam/linked"; }
  TempDir dir_;
};

// Replies before their parents, siblings in arrival order, a loop, a MSGID two messages share,
// a reply to itself and one whose parent never came; then a second run that handles only what
// arrived since, adding to the chains the first one made.
TEST_F(LinkTest, JamChainsFromArrivalOrderLoopsAndSharedIds) {
  // Written as other software writes a base, so that two messages can share a MSGID (an import
  // would take the second for a duplicate).
  std::vector<Post> posts = {{"a", ""},    // 1
                             {"c", "b"},   // 2: answers 3, which comes later
                             {"b", "a"},   // 3
                             {"d", "a"},   // 4
                             {"e", "a"},   // 5
                             {"x", "y"},   // 6: x answers y ...
                             {"y", "x"},   // 7: ... and y answers x
                             {"s", ""},    // 8: two messages with the MSGID s
                             {"s", ""},    // 9
                             {"r", "s"},   // 10: goes to the first of them
                             {"z", "w"},   // 11: w never comes
                             {"q", "q"}};  // 12: answers itself
  std::vector<JamInput> written;
  for (const Post& p : posts) {
    JamInput m;
    m.subs = {{4, MsgIdOf(p.msgid)}};
    if (!p.reply.empty()) m.subs.push_back({5, MsgIdOf(p.reply)});
    m.text = "Text of " + p.msgid + "\r";
    written.push_back(m);
  }
  WriteJamBase(Jam(), written);
  RunResult r = Run({"link"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(AreaLine(r, "LINKED"), (std::vector<std::string>{"12", "6", "2", "1"}));
  const RawLogLine* loop = r.Find("link.loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->args, (std::vector<std::string>{"LINKED", "7", "6"}));
  std::map<uint32_t, Links> want = {{1, {0, 3, 0}},  {2, {3, 0, 0}},  {3, {1, 2, 4}},
                                    {4, {1, 0, 5}},  {5, {1, 0, 0}},  {6, {7, 0, 0}},
                                    {7, {0, 6, 0}},  {8, {0, 10, 0}}, {9, {0, 0, 0}},
                                    {10, {8, 0, 0}}, {11, {0, 0, 0}}, {12, {0, 0, 0}}};
  EXPECT_EQ(JamLinks(Jam()), want);

  WritePacket(dir_.path(), "b.pkt", "LINKED",
              {{"f", "a"},    // 13: after 5 in the chain of 1
               {"g", "c"},    // 14: first reply of 2
               {"w", ""},     // 15: the parent 11 waited for
               {"h", "a"}});  // 16
  Import();
  r = Run({"link"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(r.Has("link.full"));
  EXPECT_EQ(AreaLine(r, "LINKED"), (std::vector<std::string>{"4", "4", "1", "0"}));
  want[5].next = 13;
  want[13] = {1, 0, 16};
  want[2].first = 14;
  want[14] = {2, 0, 0};
  want[15] = {0, 11, 0};
  want[11].to = 15;
  want[16] = {1, 0, 0};
  EXPECT_EQ(JamLinks(Jam()), want);

  // Nothing new: nothing read, nothing written.
  r = Run({"link", "LINKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(AreaLine(r, "LINKED"), (std::vector<std::string>{"0", "0", "1", "0"}));

  // Linked anew from the first message, the chains come out the same.
  r = Run({"link", "--full", "LINKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("link.full"));
  EXPECT_EQ(JamLinks(Jam()), want);
}

// The same rules in a Squish base, whose parents list their replies (UMSGIDs, as smapi keeps
// them): replies before their parents, siblings in arrival order, a loop, a shared MSGID, a
// missing parent; then a deletion renumbers the messages (the UMSGIDs stay) and the next run
// handles only the new ones; a tenth reply finds its parent's list full.
TEST_F(LinkTest, SquishListsRepliesByUmsgid) {
  const fs::path base = dir_ / "squish/linked";
  std::vector<Post> posts = {{"a", ""},  {"c", "b"}, {"b", "a"}, {"d", "a"},
                             {"e", "a"}, {"x", "y"}, {"y", "x"}, {"s", ""},
                             {"s", ""},  {"r", "s"}, {"z", "w"}, {"q", "q"}};
  {
    kernel::BaseStatus st;
    fs::create_directories(base.parent_path());
    auto b = kernel::OpenMessageBase(kernel::BaseType::kSquish, base.string(), &st);
    ASSERT_NE(b, nullptr) << st.reason;
    for (const Post& p : posts) {
      kernel::StoredMessage m;
      m.from_name = "Sender";
      m.to_name = "All";
      m.subject = "About " + p.msgid;
      m.date_text = "01 Feb 24  10:11:12";
      m.lines = {"\x01MSGID: " + MsgIdOf(p.msgid)};
      if (!p.reply.empty()) m.lines.push_back("\x01REPLY: " + MsgIdOf(p.reply));
      m.lines.push_back("Text of " + p.msgid);
      uint32_t n = 0;
      ASSERT_TRUE(b->Append(m, &n).ok);
    }
  }
  RunResult r = Run({"link", "SQ.LINKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(AreaLine(r, "SQ.LINKED"), (std::vector<std::string>{"12", "6", "2", "1"}));
  ASSERT_NE(r.Find("link.loop"), nullptr);
  EXPECT_EQ(r.Find("link.loop")->args, (std::vector<std::string>{"SQ.LINKED", "7", "6"}));
  std::map<uint32_t, Listed> want = {{1, {0, {3, 4, 5}}}, {2, {3, {}}},   {3, {1, {2}}},
                                     {4, {1, {}}},        {5, {1, {}}},   {6, {7, {}}},
                                     {7, {0, {6}}},       {8, {0, {10}}}, {9, {0, {}}},
                                     {10, {8, {}}},       {11, {0, {}}},  {12, {0, {}}}};
  EXPECT_EQ(SquishLinks(base), want);

  // Message 9 deleted: every message after it moves down one place, its UMSGID stays.
  {
    kernel::BaseStatus st;
    auto b = kernel::OpenMessageBase(kernel::BaseType::kSquish, base.string(), &st);
    ASSERT_NE(b, nullptr) << st.reason;
    ASSERT_TRUE(b->Delete(9).ok);
  }
  want.erase(9);
  WritePacket(dir_.path(), "b.pkt", "SQ.LINKED", {{"f", "a"}, {"g", "c"}, {"w", ""}, {"h", "a"}});
  Import();
  r = Run({"link", "SQ.LINKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(r.Has("link.full"));
  EXPECT_EQ(AreaLine(r, "SQ.LINKED"), (std::vector<std::string>{"4", "4", "1", "0"}));
  want[1].replies = {3, 4, 5, 13, 16};
  want[13] = {1, {}};
  want[2].replies = {14};
  want[14] = {2, {}};
  want[15] = {0, {11}};
  want[11].to = 15;
  want[16] = {1, {}};
  EXPECT_EQ(SquishLinks(base), want);
  SquishImage image;
  std::string error;
  ASSERT_TRUE(ReadSquishBase(base, &image, &error)) << error;
  EXPECT_EQ(image.live.at(16).position, 15u);  // renumbered, linked by its UMSGID

  // Linked anew from the first message, the lists come out the same.
  r = Run({"link", "--full", "SQ.LINKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("link.full"));
  EXPECT_EQ(SquishLinks(base), want);

  // Nine more replies to s: its list holds nine, the last reply keeps only its replyto.
  std::vector<Post> more;
  for (int i = 1; i <= 9; ++i) more.push_back({"r" + std::to_string(i), "s"});
  WritePacket(dir_.path(), "c.pkt", "SQ.LINKED", more);
  Import();
  r = Run({"link", "SQ.LINKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_NE(r.Find("link.replies.full"), nullptr) << r.console;
  EXPECT_EQ(r.Find("link.replies.full")->args,
            (std::vector<std::string>{"SQ.LINKED", "8", "25", "9"}));
  want[8].replies = {10, 17, 18, 19, 20, 21, 22, 23, 24};
  for (uint32_t n = 17; n <= 25; ++n) want[n] = {8, {}};
  EXPECT_EQ(SquishLinks(base), want);
}

// A parent purged after its reply was linked, and one purged before its reply came: the reply is
// left without a parent, never linked to whatever holds the number now.
TEST_F(LinkTest, PurgedParentsLeaveRepliesDanglingSafely) {
  WritePacket(dir_.path(), "a.pkt", "LINKED", {{"a", ""}, {"b", "a"}, {"p", ""}});
  WritePacket(dir_.path(), "m.pkt", "FIDO.MSG", {{"a", ""}});
  Import();
  ASSERT_EQ(Run({"link"}).exit_code, 0);
  ASSERT_EQ(JamLinks(Jam())[2], (Links{1, 0, 0}));
  {
    kernel::BaseStatus s;
    auto jam = kernel::OpenMessageBase(kernel::BaseType::kJam, Jam().string(), &s);
    ASSERT_NE(jam, nullptr) << s.reason;
    ASSERT_TRUE(jam->Delete(3).ok);  // p is purged
    ASSERT_TRUE(jam->Delete(1).ok);  // a too, after b was linked to it
  }
  // The *.MSG area loses its only message, and the next one that arrives takes its number.
  fs::remove(dir_ / "msg/fido/1.msg");
  WritePacket(dir_.path(), "b.pkt", "LINKED", {{"c", "p"}, {"d", "b"}});
  Import();
  WritePacket(dir_.path(), "n.pkt", "FIDO.MSG", {{"other", ""}, {"e", "a"}});
  Import();
  RunResult r = Run({"link"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::map<uint32_t, Links> jam = JamLinks(Jam());
  EXPECT_EQ(jam[4], (Links{0, 0, 0}));  // its parent is gone: it waits
  EXPECT_EQ(jam[5], (Links{2, 0, 0}));  // b still answers the purged a, and takes d
  EXPECT_EQ(jam[2], (Links{1, 5, 0}));
  // 1.msg holds another MSGID now: e is not linked to it.
  EXPECT_EQ(MsgLinks(dir_ / "msg/fido/1.msg"), (Links{0, 0, 0}));
  EXPECT_EQ(MsgLinks(dir_ / "msg/fido/2.msg"), (Links{0, 0, 0}));
}

// *.MSG keeps ReplyTo and one NextReply: the first reply.
TEST_F(LinkTest, MsgAreaGetsReplyToAndFirstReply) {
  WritePacket(dir_.path(), "m.pkt", "FIDO.MSG", {{"b", "a"}, {"a", ""}, {"c", "a"}, {"d", "c"}});
  Import();
  RunResult r = Run({"link", "FIDO.MSG"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(AreaLine(r, "FIDO.MSG"), (std::vector<std::string>{"4", "3", "0", "0"}));
  std::vector<Links> want = {{2, 0, 0}, {0, 1, 0}, {2, 4, 0}, {3, 0, 0}};
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(MsgLinks(dir_ / "msg/fido" / (std::to_string(i + 1) + ".msg")), want[i]) << i + 1;
}

// A *.MSG area numbered anew under the state (a packer's 1..N): the message last linked holds
// another MSGID, and the area is linked from its start.
TEST_F(LinkTest, RenumberedMsgAreaIsLinkedAnew) {
  WritePacket(dir_.path(), "m.pkt", "FIDO.MSG", {{"a", ""}, {"b", "a"}, {"c", "a"}});
  Import();
  ASSERT_EQ(Run({"link"}).exit_code, 0);
  fs::remove(dir_ / "msg/fido/1.msg");
  fs::rename(dir_ / "msg/fido/2.msg", dir_ / "msg/fido/1.msg");
  fs::rename(dir_ / "msg/fido/3.msg", dir_ / "msg/fido/2.msg");
  WritePacket(dir_.path(), "n.pkt", "FIDO.MSG", {{"d", "b"}, {"e", "c"}});
  Import();
  RunResult r = Run({"link", "FIDO.MSG"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("link.full"));
  EXPECT_EQ(AreaLine(r, "FIDO.MSG"), (std::vector<std::string>{"4", "2", "2", "0"}));
  std::vector<Links> want = {{0, 3, 0}, {0, 4, 0}, {1, 0, 0}, {2, 0, 0}};
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(MsgLinks(dir_ / "msg/fido" / (std::to_string(i + 1) + ".msg")), want[i]) << i + 1;
}

// With Import.Link the import links the areas it tossed into, as `link` would (a Squish area
// too, whose base the import wrote with its lock held to the end of the batch).
TEST_F(LinkTest, ImportLinksWithTheKey) {
  WriteConfig(dir_.path(), std::string(kNode) + "Import.Link Yes\n");
  WritePacket(dir_.path(), "a.pkt", "LINKED", {{"a", ""}, {"b", "a"}});
  WritePacket(dir_.path(), "s.pkt", "SQ.LINKED", {{"a", ""}, {"b", "a"}, {"c", "a"}});
  RunResult r = Run({"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(AreaLine(r, "LINKED"), (std::vector<std::string>{"2", "1", "0", "0"}));
  EXPECT_EQ(AreaLine(r, "SQ.LINKED"), (std::vector<std::string>{"3", "2", "0", "0"}));
  EXPECT_TRUE(AreaLine(r, "FIDO.MSG").empty());  // it took nothing
  EXPECT_EQ(JamLinks(Jam())[2], (Links{1, 0, 0}));
  std::map<uint32_t, Listed> want = {{1, {0, {2, 3}}}, {2, {1, {}}}, {3, {1, {}}}};
  EXPECT_EQ(SquishLinks(dir_ / "squish/linked"), want);
}

// State that cannot be trusted makes the area linked from its start; a base that cannot be read
// is an error of the run and stays as it was.
TEST_F(LinkTest, DamagedStateAndBrokenBase) {
  WritePacket(dir_.path(), "a.pkt", "LINKED", {{"a", ""}, {"b", "a"}});
  Import();
  ASSERT_EQ(Run({"link"}).exit_code, 0);
  struct Case {
    const char* name;
    const char* file;  // under state/link/
    std::string bytes;
  } cases[] = {
      {"tail cut short", "linked.tail", "TVRTAIL1\x02"},
      {"tail of another base", "linked.tail",
       std::string("TVRTAIL1\x02\0\0\0\0\0\0\0\0\0\0\0\x05\0\0\0other\0\0\0\0\0\0\0\0", 37)},
      {"index garbage", "linked.idx", "not an index"},
  };
  for (const Case& c : cases) {
    std::string kept = ReadFile(dir_ / "state/link" / c.file);
    WriteFile(dir_ / "state/link" / c.file, c.bytes);
    RunResult r = Run({"link", "LINKED"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.console;
    EXPECT_TRUE(r.Has("link.full")) << c.name;
    EXPECT_EQ(AreaLine(r, "LINKED"), (std::vector<std::string>{"2", "1", "0", "0"})) << c.name;
    EXPECT_EQ(JamLinks(Jam())[2], (Links{1, 0, 0})) << c.name;
    (void)kept;
  }
  std::string jhr = ReadFile(Jam().string() + ".jhr");
  WriteFile(Jam().string() + ".jhr", jhr.substr(0, 100));
  RunResult r = Run({"link", "--full"});
  EXPECT_EQ(r.exit_code, 74) << r.console;
  EXPECT_TRUE(r.Has("link.base.error"));
  EXPECT_EQ(ReadFile(Jam().string() + ".jhr"), jhr.substr(0, 100));
}

}  // namespace
}  // namespace tv::test
