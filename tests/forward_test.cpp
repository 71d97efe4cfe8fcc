// A node that passes mail on: the checks of each packet coming in, echomail forwarded to the other
// links of its area with SEEN-BY and PATH, netmail routed to a link. The packets gathered for the
// links are read back with the tests' own packet reader.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kernel/msgbase/message_base.h"
#include "tests/postor_packet_reader.h"
#include "tests/scan_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

using kernel::BaseStatus;
using kernel::BaseType;
using kernel::StoredMessage;

void Put16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

struct Addr {
  unsigned zone, net, node, point;
};

struct Msg {
  Addr from{2, 5020, 1, 0}, to{2, 5020, 9999, 0};
  unsigned attributes = 0;
  std::string subject = "Hello";
  std::string body;  // CR line ends
};

// A type 2+ packet written from the published layout.
std::string Packet(Addr orig, Addr dest, const std::string& password,
                   const std::vector<Msg>& messages) {
  std::string p;
  for (unsigned v :
       {orig.node, dest.node, 2026u, 11u, 13u, 20u, 0u, 0u, 0u, 2u, orig.net, dest.net})
    Put16(&p, v);
  p += std::string("\xFE\x01", 2);
  std::string pw = password;
  pw.resize(8, '\0');
  p += pw;
  for (unsigned v : {orig.zone, dest.zone, 0u, 0x0100u, 0u}) Put16(&p, v);
  p.resize(0x2C);
  p[0x2A] = 0;
  p[0x2B] = 0;
  for (unsigned v : {1u, orig.zone, dest.zone, orig.point, dest.point}) Put16(&p, v);
  p += std::string(4, '\0');
  for (const Msg& m : messages) {
    for (unsigned v : {2u, m.from.node, m.to.node, m.from.net, m.to.net, m.attributes, 0u})
      Put16(&p, v);
    p += std::string("13 Dec 26  20:00:00\0", 20);
    p += std::string("All") + '\0' + "Robot" + '\0' + m.subject + '\0' + m.body + '\0';
  }
  p += std::string(2, '\0');
  return p;
}

std::string Echo(const std::string& area, int id, const std::string& seen_by,
                 const std::string& path) {
  std::string b = "AREA:" + area + "\r\x01MSGID: 2:5020/1 " + std::to_string(1000 + id) +
                  "\rText " + std::to_string(id) + "\r\x01UNKNOWN: kept\r * Origin: x (2:5020/1)\r";
  if (!seen_by.empty()) b += "SEEN-BY: " + seen_by + "\r";
  if (!path.empty()) b += "\x01PATH: " + path + "\r";
  return b;
}

// Net-sticky 2D list of a set of lines of one kind, read independently of the program.
std::vector<std::string> NetNodes(const std::vector<std::string>& lines, const std::string& tag) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(tag, 0) != 0) continue;
    std::string net;
    size_t at = tag.size();
    while (at < l.size()) {
      while (at < l.size() && l[at] == ' ') ++at;
      size_t end = l.find(' ', at);
      if (end == std::string::npos) end = l.size();
      std::string token = l.substr(at, end - at);
      at = end;
      if (token.empty()) continue;
      size_t slash = token.find('/');
      if (slash != std::string::npos) {
        net = token.substr(0, slash);
        token = token.substr(slash + 1);
      }
      out.push_back(net + "/" + token);
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& words) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < words.size()) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    if (end > at) out.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The mailer holds every link of these nodes (their busy flags carry this test's pid), so what the
// import gathers for them stays in the gathering folders, where these tests read it.
void WriteNodeConfig(const fs::path& dir, std::string_view config) {
  WriteConfig(dir, config);
  const std::string pid = std::to_string(getpid()) + "\n";
  for (const char* flag :
       {"outbound/139c0001.bsy", "outbound/139c0002.bsy", "outbound/139c0003.bsy",
        "outbound/139c0004.bsy", "outbound.001/00640001.bsy", "outbound/139c270f.pnt/00000005.bsy"})
    WriteFile(dir / flag, pid);
}

// Every packet gathered for a link, parsed; finished files only, none left *.tmp.
std::vector<ReadPacket> Gathered(const fs::path& dir, const std::string& link_folder,
                                 const std::string& extension = ".pkt") {
  std::vector<ReadPacket> out;
  for (const std::string& name : FilesIn(dir / "state/outgoing" / link_folder)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (name.size() < 4 || name.substr(name.size() - 4) != extension) continue;
    EXPECT_EQ(name.size(), 12u) << name;  // 8 hex digits and the extension
    out.push_back(ParsePacket(ReadFile(dir / "state/outgoing" / link_folder / name)));
    EXPECT_TRUE(out.back().ok) << out.back().error;
  }
  return out;
}

constexpr char kNode[] = R"(
Folian.Repack.Directory repack.folian
Hatcher.Repack.Directory repack.hatcher
Address 1:100/9999
Inbound.Insecure insecure
LocalInbound local
BadArea BAD
Link 2:5020/1
  Password pw1
End
Link 2:5020/2
  Password pw2
  Flavour Hold
End
Link 2:5020/3
End
Link 2:5020/4
End
Link 1:100/1
End
Link 2:5020/9999.5
End
Area NETMAIL
  Type Msg
  Path netmail
  Netmail Yes
End
Area ROBOTS
  Type Jam
  Path jam/robots
  Links 2:5020/1 2:5020/2 2:5020/3
  Links 1:100/1 2:5020/9999.5 2:5020/3
End
Area BAD
  Type Jam
  Path jam/bad
End
Route 2:5020/1 1:* 2:5021/*
Route direct 2:5020/2
Route 2:5020/77 3:*
)";

constexpr Addr kUs{2, 5020, 9999, 0};
constexpr Addr kLink1{2, 5020, 1, 0};
constexpr Addr kLink2{2, 5020, 2, 0};

struct Expect {
  const char* link_folder;
  const char* seen_by;  // "" when the link gets nothing
  const char* path;
};

// What each link got: one packet with one message of that SEEN-BY and PATH, or nothing.
void ExpectCopies(const fs::path& dir, const std::vector<Expect>& links) {
  for (const Expect& e : links) {
    SCOPED_TRACE(e.link_folder);
    std::vector<ReadPacket> got = Gathered(dir, e.link_folder);
    if (*e.seen_by == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].messages.size(), 1u);
    const std::vector<std::string>& lines = got[0].messages[0].lines;
    EXPECT_EQ(NetNodes(lines, "SEEN-BY: "),
              NetNodes({std::string("SEEN-BY: ") + e.seen_by}, "SEEN-BY: "));
    EXPECT_EQ(NetNodes(lines, "\x01PATH: "),
              NetNodes({std::string("\x01PATH: ") + e.path}, "\x01PATH: "));
  }
}

// The import of one packet: what is stored where, what the log says, what each link gets.
TEST(Forward, ImportChecksAndForwarding) {
  struct Case {
    const char* name;
    const char* folder;  // inbound, insecure or local
    Addr orig, dest;
    const char* password;
    std::vector<Msg> messages;
    const char* log_id;  // a log line the run must have, or ""
    size_t in_robots, in_bad, in_netmail;
    const char* left;  // the name the packet is left under, or "" when removed
    std::vector<Expect> links;
  };
  Msg echo;
  echo.body = Echo("ROBOTS", 1, "5020/1 3", "5020/1");
  Msg netmail_to_us;
  netmail_to_us.body = "\x01INTL 2:5020/9999 2:5020/1\rfor the sysop\r";
  Msg looped;
  looped.body = Echo("ROBOTS", 2, "5020/1", "5020/9999 5020/1");
  Msg from_us;
  from_us.from = kUs;
  from_us.body = "AREA:ROBOTS\r\x01MSGID: 2:5020/9999 1\rposted here\r";
  const std::vector<Expect> to_others = {
      {"2.5020.2.0", "5020/1 2 3 9999", "5020/1 9999"},
      {"2.5020.3.0", "", ""},
      {"2.5020.1.0", "", ""},
      {"1.100.1.0", "100/1 9999", "5020/1 100/9999"},
      {"2.5020.9999.5", "5020/1 2 3 9999", "5020/1 9999"},
  };
  const std::vector<Expect> nobody = {{"2.5020.2.0", "", ""}, {"1.100.1.0", "", ""}};
  const Case cases[] = {
      {"forwarded to the links that have not seen it",
       "inbound",
       kLink1,
       kUs,
       "PW1",
       {echo},
       "",
       1,
       0,
       0,
       "",
       to_others},
      {"not for us",
       "inbound",
       kLink1,
       {2, 5020, 8888, 0},
       "pw1",
       {echo},
       "import.packet.notforus",
       0,
       0,
       0,
       "p.ntu",
       nobody},
      {"wrong password",
       "inbound",
       kLink1,
       kUs,
       "nope",
       {echo},
       "import.password.bad",
       0,
       0,
       0,
       "p.bad",
       nobody},
      {"insecure: netmail to us only",
       "insecure",
       kLink1,
       kUs,
       "pw1",
       {echo, netmail_to_us},
       "import.insecure.refused",
       0,
       1,
       1,
       "",
       nobody},
      {"insecure: echomail from a link without password",
       "insecure",
       {2, 5020, 3, 0},
       kUs,
       "",
       {echo},
       "",
       1,
       0,
       0,
       "",
       {{"2.5020.2.0", "5020/1 2 3 9999", "5020/1 9999"}, {"2.5020.1.0", "", ""}}},
      {"area not carried by the sender",
       "inbound",
       {2, 5020, 4, 0},
       kUs,
       "",
       {echo},
       "import.area.notlinked",
       0,
       1,
       0,
       "",
       nobody},
      {"a loop", "inbound", kLink1, kUs, "pw1", {looped}, "import.loop", 1, 0, 0, "", nobody},
      {"our own mail goes to every link",
       "local",
       kUs,
       kLink1,
       "",
       {from_us},
       "",
       1,
       0,
       0,
       "",
       {{"2.5020.1.0", "5020/1 2 3 9999", "5020/9999"},
        {"2.5020.3.0", "5020/1 2 3 9999", "5020/9999"},
        {"1.100.1.0", "100/1 9999", "100/9999"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteNodeConfig(dir.path(), kNode);
    fs::path pkt = dir / c.folder / "p.pkt";
    WriteFile(pkt, Packet(c.orig, c.dest, c.password, c.messages));
    RunResult r = RunKernel(dir.path(), {"import"});
    if (*c.log_id != 0) {
      EXPECT_TRUE(r.Has(c.log_id)) << r.console;
    }
    EXPECT_EQ(ReadBase(BaseType::kJam, dir / "jam/robots").size(), c.in_robots);
    EXPECT_EQ(ReadBase(BaseType::kJam, dir / "jam/bad").size(), c.in_bad);
    EXPECT_EQ(ReadBase(BaseType::kMsg, dir / "netmail").size(), c.in_netmail);
    EXPECT_FALSE(fs::exists(pkt));
    if (*c.left != 0) {
      EXPECT_TRUE(fs::exists(dir / c.folder / c.left));
    }
    ExpectCopies(dir.path(), c.links);
    for (const Expect& e : c.links) {
      std::vector<ReadPacket> got = Gathered(dir.path(), e.link_folder);
      if (got.size() != 1 || got[0].messages.size() != 1) continue;
      SCOPED_TRACE(e.link_folder);
      const std::vector<std::string>& lines = got[0].messages[0].lines;
      // The message as it arrived: AREA line first, kludges kept, SEEN-BY and PATH last.
      EXPECT_EQ(lines.front(), "AREA:ROBOTS");
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines.back().rfind("\x01PATH: ", 0), 0u);
      EXPECT_EQ(lines[lines.size() - 2].rfind("SEEN-BY: ", 0), 0u);
    }
  }
}

// Echomail of our points, whose tossers write our 2D address into SEEN-BY and PATH, goes out; our
// address elsewhere in PATH, or last in anyone else's, is still a loop. SEEN-BY is of the sender's
// zone: the links of another zone are not looked up in it, and get a fresh one, whichever way the
// message crosses.
TEST(Forward, OurPointsAndOtherZones) {
  std::string config = kNode;
  config.replace(config.find("Link 2:5020/9999.5\nEnd"),
                 std::string("Link 2:5020/9999.5\nEnd").size(),
                 "Link 2:5020/9999.5\n  Password ptpw\nEnd");
  config += "Area ZONED\n  Type Jam\n  Path jam/zoned\n  Links 1:100/1 2:5020/1 2:5020/2\nEnd\n";
  constexpr Addr kPoint{2, 5020, 9999, 5};
  struct Case {
    const char* name;
    Addr orig;
    const char* password;
    const char* area;
    const char* seen_by;
    const char* path;
    const char* log_id;  // a log line the run must have, or ""
    size_t stored;
    std::vector<Expect> links;
  };
  const std::vector<Expect> nobody = {{"2.5020.1.0", "", ""},
                                      {"2.5020.2.0", "", ""},
                                      {"1.100.1.0", "", ""},
                                      {"2.5020.9999.5", "", ""}};
  const Case cases[] = {
      {"our point's message leaves",
       kPoint,
       "PTPW",
       "ROBOTS",
       "5020/9999",
       "5020/9999",
       "",
       1,
       {{"2.5020.1.0", "5020/1 2 3 9999", "5020/9999"},
        {"2.5020.2.0", "5020/1 2 3 9999", "5020/9999"},
        {"2.5020.3.0", "5020/1 2 3 9999", "5020/9999"},
        {"1.100.1.0", "100/1 9999", "5020/9999 100/9999"},
        {"2.5020.9999.5", "", ""}}},
      {"our point's PATH names us before its end too", kPoint, "ptpw", "ROBOTS", "5020/9999",
       "5020/9999 5020/1 5020/9999", "import.loop", 1, nobody},
      {"a link's PATH ending with us", kLink1, "pw1", "ROBOTS", "5020/1", "5020/1 5020/9999",
       "import.loop", 1, nobody},
      {"our point with a wrong password", kPoint, "nope", "ROBOTS", "5020/9999", "5020/9999",
       "import.password.bad", 0, nobody},
      {"from another zone",
       {1, 100, 1, 0},
       "",
       "ROBOTS",
       "100/1 5020/2 3",
       "100/1",
       "",
       1,
       {{"2.5020.1.0", "5020/1 2 3 9999", "100/1 5020/9999"},
        {"2.5020.2.0", "5020/1 2 3 9999", "100/1 5020/9999"},
        {"2.5020.3.0", "5020/1 2 3 9999", "100/1 5020/9999"},
        {"2.5020.9999.5", "5020/1 2 3 9999", "100/1 5020/9999"},
        {"1.100.1.0", "", ""}}},
      {"into another zone, on an area of that zone",
       kLink1,
       "pw1",
       "ZONED",
       "5020/1 7 100/1",
       "5020/1",
       "",
       1,
       {{"1.100.1.0", "100/1 9999", "5020/1 100/9999"},
        {"2.5020.2.0", "100/1 5020/1 2 7 9999", "5020/1 9999"},
        {"2.5020.1.0", "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteNodeConfig(dir.path(), config);
    Msg m;
    m.from = c.orig;
    m.body = Echo(c.area, 1, c.seen_by, c.path);
    fs::path pkt = dir / "inbound/p.pkt";
    WriteFile(pkt, Packet(c.orig, kUs, c.password, {m}));
    RunResult r = RunKernel(dir.path(), {"import"});
    if (*c.log_id != 0) {
      EXPECT_TRUE(r.Has(c.log_id)) << r.console;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.console;
      EXPECT_FALSE(r.Has("import.loop"));
    }
    std::string base = std::string("jam/") + (std::string(c.area) == "ROBOTS" ? "robots" : "zoned");
    EXPECT_EQ(ReadBase(BaseType::kJam, dir / base).size(), c.stored);
    // Nothing is lost: what is not stored stays, set aside.
    EXPECT_EQ(fs::exists(dir / "inbound/p.bad"), c.stored == 0);
    ExpectCopies(dir.path(), c.links);
  }
}

// The header of a forwarded packet: ours for the link as origin, the link, its password.
TEST(Forward, PacketHeaderForTheLink) {
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  Msg echo;
  echo.body = Echo("ROBOTS", 1, "5020/1", "5020/1");
  WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "pw1", {echo}));
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  struct Case {
    const char* folder;
    unsigned orig_zone, orig_net, orig_node, dest_zone, dest_net, dest_node, dest_point;
    std::string password;
  } cases[] = {
      {"2.5020.2.0", 2, 5020, 9999, 2, 5020, 2, 0, std::string("pw2\0\0\0\0\0", 8)},
      {"1.100.1.0", 1, 100, 9999, 1, 100, 1, 0, std::string(8, '\0')},
      {"2.5020.9999.5", 2, 5020, 9999, 2, 5020, 9999, 5, std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<ReadPacket> got = Gathered(dir.path(), c.folder);
    ASSERT_EQ(got.size(), 1u);
    const ReadPacketHeader& h = got[0].header;
    EXPECT_EQ(h.type, 2u);
    EXPECT_EQ(h.product_low, 0xFEu);
    EXPECT_EQ(h.product_high, 0u);
    EXPECT_EQ(h.cw, 1u);
    EXPECT_EQ(h.cw_copy, 0x0100u);
    EXPECT_EQ(h.baud, 0u);
    EXPECT_LE(h.month, 11u);
    EXPECT_EQ(std::vector<unsigned>({h.orig_zone, h.qorig_zone, h.orig_net, h.orig_node}),
              std::vector<unsigned>({c.orig_zone, c.orig_zone, c.orig_net, c.orig_node}));
    EXPECT_EQ(std::vector<unsigned>({h.dest_zone, h.dest_net, h.dest_node, h.dest_point}),
              std::vector<unsigned>({c.dest_zone, c.dest_net, c.dest_node, c.dest_point}));
    EXPECT_EQ(h.password, c.password);
    EXPECT_TRUE(got[0].terminated);
    EXPECT_EQ(got[0].trailing, 0u);
  }
}

// Packet.Size: a new packet for the link when the current one would pass it; a message larger than
// the limit still goes, alone in its packet.
TEST(Forward, PacketSizeStartsNewPackets) {
  TempDir dir;
  std::string config = kNode;
  config.replace(config.find("Link 2:5020/3\nEnd"), std::string("Link 2:5020/3\nEnd").size(),
                 "Link 2:5020/3\n  Packet.Size 4\nEnd");
  WriteNodeConfig(dir.path(), config);
  std::vector<Msg> messages;
  std::string text;
  for (int k = 0; k < 20; ++k) text += std::string(70, 'x') + "\r";  // about 1.5 KB
  for (int i = 0; i < 7; ++i) {
    Msg m;
    m.subject = "Message " + std::to_string(i);
    m.body = Echo("ROBOTS", i, "5020/1", "5020/1") + (i == 3 ? text + text + text : text);
    messages.push_back(m);
  }
  WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "pw1", messages));
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::string> all;
  for (const std::string& name : FilesIn(dir / "state/outgoing/2.5020.3.0")) {
    fs::path file = dir / "state/outgoing/2.5020.3.0" / name;
    ReadPacket p = ParsePacket(ReadFile(file));
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_FALSE(p.messages.empty());
    if (p.messages.size() > 1) {
      EXPECT_LE(fs::file_size(file), 4096u) << name;
    }
    for (const ReadMessage& m : p.messages) all.push_back(m.subject);
  }
  EXPECT_GE(FilesIn(dir / "state/outgoing/2.5020.3.0").size(), 4u);
  std::sort(all.begin(), all.end());
  std::vector<std::string> want;
  for (const Msg& m : messages) want.push_back(m.subject);
  EXPECT_EQ(all, want);
  // Without Packet.Size all of them go into one packet.
  EXPECT_EQ(Gathered(dir.path(), "2.5020.2.0").size(), 1u);
}

// Thousands of SEEN-BY entries: every one is carried on, in lines under 80 characters that each
// start with a full net/node.
TEST(Forward, ThousandsOfSeenByEntries) {
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  std::string seen_by;
  std::set<std::string> want;
  for (int net = 100; net < 400; ++net) {
    seen_by += " " + std::to_string(net) + "/1";
    want.insert(std::to_string(net) + "/1");
    for (int node = 2; node < 12; ++node) {
      seen_by += " " + std::to_string(node);
      want.insert(std::to_string(net) + "/" + std::to_string(node));
    }
  }
  for (const char* more : {"5020/1", "5020/2", "5020/3", "5020/9999"}) want.insert(more);
  Msg echo;
  echo.body = Echo("ROBOTS", 1, "5020/1" + seen_by, "5020/1");
  WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "pw1", {echo}));
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<ReadPacket> got = Gathered(dir.path(), "2.5020.2.0");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].messages.size(), 1u);
  std::vector<std::string> seen_lines;
  for (const std::string& l : got[0].messages[0].lines) {
    EXPECT_LT(l.size(), 80u) << l;
    if (l.rfind("SEEN-BY: ", 0) != 0) continue;
    seen_lines.push_back(l);
    EXPECT_NE(l.substr(9, l.find(' ', 9) - 9).find('/'), std::string::npos) << l;
  }
  EXPECT_GT(seen_lines.size(), 100u);
  std::vector<std::string> entries;
  for (const std::string& l : seen_lines) {
    std::vector<std::string> one = NetNodes({l}, "SEEN-BY: ");  // each line alone
    entries.insert(entries.end(), one.begin(), one.end());
  }
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), want);
  EXPECT_EQ(entries.size(), want.size());  // no repeats
}

// Netmail for other nodes goes to the link the Route rules name, or, without a rule, to our link
// it is addressed to (a point of ours too), in a netmail packet of the link's netmail flavour
// (whatever Crash or Hold the remote sender set), with our Via line. It stays in the netmail area
// without a usable route, and when routing it would make a loop: it carries our Via line already,
// or its route leads back to the link it came from.
TEST(Forward, NetmailRouting) {
  std::string foreign_vias, our_via;
  for (int i = 0; i < 1000; ++i) {
    foreign_vias += "\x01Via 2:" + std::to_string(6000 + i) + "/1 @20261213.200000.UTC hpt\r";
    if (i == 500) our_via += "\x01Via 2:5020/9999 @20261213.190000.UTC trelvane 1.0\r";
    our_via += "\x01Via 2:" + std::to_string(6000 + i) + "/1 @20261213.200000.UTC hpt\r";
  }
  struct Case {
    const char* name;
    Addr to;
    unsigned attributes;
    const char* link_folder;  // "" when it stays here
    const char* extension;    // or the log line that says why it stays
    Addr sender = {2, 5020, 3, 0};
    std::string vias = "";
  } cases[] = {
      {"routed", {1, 100, 5, 0}, 0, "2.5020.1.0", ".out"},
      {"net pattern", {2, 5021, 7, 0}, 0, "2.5020.1.0", ".out"},
      {"direct, link flavour", {2, 5020, 2, 0}, 0, "2.5020.2.0", ".hut"},
      {"crash of a remote sender", {1, 100, 5, 0}, 0x0002, "2.5020.1.0", ".out"},
      {"hold of a remote sender", {1, 100, 5, 0}, 0x0200, "2.5020.1.0", ".out"},
      {"our link, no rule: its netmail flavour", {2, 5020, 4, 0}, 0x0200, "2.5020.4.0", ".cut"},
      {"our point, no rule", {2, 5020, 9999, 5}, 0, "2.5020.9999.5", ".out"},
      {"a rule beats the link itself", {1, 100, 1, 0}, 0, "2.5020.1.0", ".out"},
      {"a thousand Via lines of others",
       {1, 100, 5, 0},
       0,
       "2.5020.1.0",
       ".out",
       {2, 5020, 3, 0},
       foreign_vias},
      {"route names no link", {3, 1, 1, 0}, 0, "", "import.netmail.noroute"},
      {"no route", {4, 1, 1, 0}, 0, "", "import.netmail.noroute"},
      {"back to the link it came from", {2, 5021, 7, 0}, 0, "", "import.netmail.loop.back", kLink1},
      {"our Via among a thousand",
       {1, 100, 5, 0},
       0,
       "",
       "import.netmail.loop.via",
       {2, 5020, 3, 0},
       our_via},
  };
  std::string config = kNode;
  config.replace(config.find("Link 2:5020/4\nEnd"), std::string("Link 2:5020/4\nEnd").size(),
                 "Link 2:5020/4\n  Flavour Hold\n  Netmail.Flavour Crash\nEnd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteNodeConfig(dir.path(), config);
    Msg m;
    m.from = c.sender;
    m.to = c.to;
    m.attributes = c.attributes;
    m.subject = c.name;
    std::string sender = "2:" + std::to_string(c.sender.net) + "/" + std::to_string(c.sender.node);
    m.body = "\x01INTL " + std::to_string(c.to.zone) + ":" + std::to_string(c.to.net) + "/" +
             std::to_string(c.to.node) + " " + sender + "\r";
    if (c.to.point != 0) m.body += "\x01TOPT " + std::to_string(c.to.point) + "\r";
    m.body += "Hello\r" + c.vias;
    std::string password = c.sender.node == 1 ? "pw1" : "";
    WriteFile(dir / "inbound/p.pkt", Packet(c.sender, kUs, password, {m}));
    RunResult r = RunKernel(dir.path(), {"import"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_FALSE(fs::exists(dir / "inbound/p.pkt"));
    std::vector<StoredMessage> kept = ReadBase(BaseType::kMsg, dir / "netmail");
    if (*c.link_folder == 0) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].subject, c.name);
      EXPECT_TRUE(r.Has(c.extension));
      EXPECT_FALSE(r.Has("import.netmail.routed"));
      EXPECT_TRUE(!fs::exists(dir / "state/outgoing") || fs::is_empty(dir / "state/outgoing"));
      continue;
    }
    EXPECT_TRUE(kept.empty());
    std::vector<ReadPacket> got = Gathered(dir.path(), c.link_folder, c.extension);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].messages.size(), 1u);
    const ReadMessage& msg = got[0].messages[0];
    EXPECT_EQ(msg.subject, c.name);
    EXPECT_EQ(std::vector<unsigned>({msg.dest_net, msg.dest_node}),
              std::vector<unsigned>({c.to.net, c.to.node}));
    EXPECT_EQ(msg.attr, c.attributes & 0x7413u);  // what survives packing
    size_t hello = c.to.point != 0 ? 2 : 1;
    ASSERT_GE(msg.lines.size(), hello + 2);
    EXPECT_EQ(msg.lines[hello], "Hello");
    // Every Via line it came with, then ours.
    EXPECT_EQ(msg.lines.size(), hello + 2 + (c.vias.empty() ? 0 : 1000)) << msg.lines.back();
    std::vector<std::string> via = Split(msg.lines.back());
    ASSERT_EQ(via.size(), 5u) << msg.lines.back();
    EXPECT_EQ(via[0], "\x01Via");
    EXPECT_EQ(via[1], "2:5020/9999");  // ours for the link it goes to
    EXPECT_EQ(via[2].size(), std::string("@20261213.200000.UTC").size());
    EXPECT_EQ(via[3], "trelvane");
    const RawLogLine* routed = r.Find("import.netmail.routed");
    ASSERT_NE(routed, nullptr);
    ASSERT_EQ(routed->args.size(), 4u);
    EXPECT_EQ(routed->args[3], std::string(1, c.extension[1]));
  }
}

// Killed at random points and then run to the end: every message is in the base exactly once, and
// every one reaches the link at least once; twice only the messages of the packets whose commit a
// kill cut short (one commit round a kill: at most 4 packets).
// The messages in the bundles that `flow` lists (lines not yet done), unpacked with the real unzip;
// every file of the bundles' folder that is neither a flow file, a busy flag nor a listed bundle
// is a stray, added to *strays.
std::map<std::string, int> BundledSubjects(const fs::path& flow, std::vector<std::string>* strays) {
  std::map<std::string, int> subjects;
  std::set<std::string> listed;
  std::istringstream lines(ReadFile(flow));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '~') continue;
    std::string bundle = line.substr(1);
    listed.insert(fs::path(bundle).filename().string());
    TempDir x;
    EXPECT_EQ(RunShell("unzip -qq -d '" + x.path().string() + "' '" + bundle + "'"), 0) << bundle;
    for (const std::string& entry : FilesIn(x.path())) {
      ReadPacket p = ParsePacket(ReadFile(x / entry));
      EXPECT_TRUE(p.ok && p.terminated) << bundle << ":" << entry << ": " << p.error;
      for (const ReadMessage& m : p.messages) ++subjects[m.subject];
    }
  }
  for (const std::string& name : FilesIn(flow.parent_path())) {
    std::string ext = fs::path(name).extension().string();
    if (fs::is_regular_file(flow.parent_path() / name) && ext != ".flo" && ext != ".bsy" &&
        listed.count(name) == 0)
      strays->push_back(name);
  }
  return subjects;
}

TEST(Forward, KilledAtRandomPointsEveryMessageReachesTheLinks) {
  TempDir dir;
  // 2:5020/5 gets its mail in ZIP bundles, in several packets and bundles (Packet.Size and
  // Bundle.Size). Its busy flag keeps the mail gathered while the packets are tossed; then
  // the kills come while its archivers run.
  WriteNodeConfig(dir.path(),
                  "Folian.Repack.Directory repack.folian\nHatcher.Repack.Directory repack.hatcher\n"
                  "Include " TV_SOURCE_DIR
                  "/examples/conf/archivers.cfg\n"
                  "Link 2:5020/1\nEnd\nLink 2:5020/2\nEnd\n"
                  "Link 2:5020/5\n Packer ZIP\n Packet.Size 200\n Bundle.Size 240\nEnd\n"
                  "Area ROBOTS\n Type Jam\n Path jam/robots\n Links 2:5020/1 2:5020/2 2:5020/5\n"
                  "End\n");
  WriteFile(dir / "outbound/139c0005.bsy", std::to_string(getpid()) + "\n");
  constexpr int kPackets = 8, kEach = 300;
  std::string text;
  for (int k = 0; k < 28; ++k) text += std::string(70, '\xAE') + "\r";
  for (int p = 0; p < kPackets; ++p) {
    std::vector<Msg> messages;
    for (int i = p * kEach; i < (p + 1) * kEach; ++i) {
      Msg m;
      m.subject = "Message " + std::to_string(i);
      m.body = Echo("ROBOTS", i, "5020/1", "5020/1") + text;
      messages.push_back(m);
    }
    WriteFile(dir / "inbound" / ("p" + std::to_string(p) + ".pkt"),
              Packet(kLink1, kUs, "", messages));
  }
  std::mt19937 rng(20261214);
  int kills = 0;
  for (int round = 0; round < 12 && !fs::is_empty(dir / "inbound"); ++round) {
    std::uniform_int_distribution<int> us(2000, 60000);
    if (RunAndKill(dir.path(), {"import"}, std::chrono::microseconds(us(rng)))) ++kills;
  }
  // Now the ZIP link's mail goes out, and the kills come while it is bundled. The busy flag of a
  // killed run is cleared before the next, as after any crash.
  fs::remove(dir / "outbound/139c0005.bsy");
  for (int round = 0; round < 6; ++round) {
    std::uniform_int_distribution<int> us(5000, 400000);
    if (RunAndKill(dir.path(), {"import"}, std::chrono::microseconds(us(rng)))) ++kills;
    fs::remove(dir / "outbound/139c0005.bsy");
  }
  EXPECT_GT(kills, 0);
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(fs::is_empty(dir / "inbound"));
  EXPECT_EQ(FilesIn(dir / "state/outgoing/2.5020.5.0"), std::vector<std::string>{}) << r.console;

  std::map<std::string, int> stored;
  for (const StoredMessage& m : ReadBase(BaseType::kJam, dir / "jam/robots")) ++stored[m.subject];
  ASSERT_EQ(stored.size(), static_cast<size_t>(kPackets * kEach));
  for (const auto& [subject, n] : stored) EXPECT_EQ(n, 1) << subject;

  std::map<std::string, int> sent;
  for (const ReadPacket& p : Gathered(dir.path(), "2.5020.2.0"))
    for (const ReadMessage& m : p.messages) ++sent[m.subject];
  EXPECT_TRUE(Gathered(dir.path(), "2.5020.1.0").empty());  // never back to the sender
  // Each message exactly once: a round's copies and its record go together (forward journal).
  for (int i = 0; i < kPackets * kEach; ++i)
    EXPECT_EQ(sent["Message " + std::to_string(i)], 1) << i;
  EXPECT_EQ(sent.size(), static_cast<size_t>(kPackets * kEach));

  // In the ZIP link's bundles too, and nothing else in the outbound.
  std::vector<std::string> strays;
  std::map<std::string, int> bundled = BundledSubjects(dir / "outbound/139c0005.flo", &strays);
  EXPECT_EQ(strays, std::vector<std::string>{});
  for (int i = 0; i < kPackets * kEach; ++i)
    EXPECT_EQ(bundled["Message " + std::to_string(i)], 1) << i;
  EXPECT_EQ(bundled.size(), static_cast<size_t>(kPackets * kEach));
}

// Forwarded mail leaves in the order it arrived: many packets, tossed over several commit rounds
// and two runs (the first while the mailer holds the links), reach each link's flow file and the
// packets and bundles it lists in the order of the inbound packets and of the messages in them.
std::vector<std::string> SubjectsInFlowOrder(const fs::path& flow) {
  std::vector<std::string> subjects;
  std::istringstream lines(ReadFile(flow));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '~') continue;
    std::string listed = line.substr(1);
    std::vector<std::string> packets;
    TempDir x;
    if (fs::path(listed).extension() == ".pkt") {
      packets.push_back(ReadFile(listed));
    } else {
      // The bundle's entries in their order in the archive, as `unzip -Z1` lists them.
      EXPECT_EQ(RunShell("unzip -Z1 '" + listed + "' > '" + (x / "list").string() + "'"), 0);
      std::istringstream names(ReadFile(x / "list"));
      for (std::string n; std::getline(names, n);) {
        EXPECT_EQ(RunShell("unzip -qq -d '" + x.path().string() + "' '" + listed + "' '" + n + "'"),
                  0);
        packets.push_back(ReadFile(x / n));
      }
    }
    for (const std::string& bytes : packets) {
      ReadPacket p = ParsePacket(bytes);
      EXPECT_TRUE(p.ok) << listed << ": " << p.error;
      for (const ReadMessage& m : p.messages) subjects.push_back(m.subject);
    }
  }
  return subjects;
}

TEST(Forward, MailLeavesInTheOrderItArrived) {
  TempDir dir;
  WriteConfig(dir.path(),
              "Folian.Repack.Directory repack.folian\nHatcher.Repack.Directory repack.hatcher\n"
              "Include " TV_SOURCE_DIR
              "/examples/conf/archivers.cfg\n"
              "Link 2:5020/1\nEnd\n"
              "Link 2:5020/2\n Packet.Size 30\nEnd\n"
              "Link 2:5020/3\n Packer ZIP\n Packet.Size 30\n Bundle.Size 100\nEnd\n"
              "Area ROBOTS\n Type Jam\n Path jam/robots\n Links 2:5020/1 2:5020/2 2:5020/3\n"
              "End\n");
  const std::string pid = std::to_string(getpid()) + "\n";
  WriteFile(dir / "outbound/139c0002.bsy", pid);
  WriteFile(dir / "outbound/139c0003.bsy", pid);
  // 90 packets a run: more than one commit round takes.
  constexpr int kPackets = 90, kEach = 12;
  std::vector<std::string> want;
  int n = 0;
  for (int run = 0; run < 2; ++run) {
    for (int p = 0; p < kPackets; ++p) {
      std::vector<Msg> messages;
      for (int i = 0; i < kEach; ++i, ++n) {
        Msg m;
        m.subject = "Message " + std::to_string(n);
        m.body = Echo("ROBOTS", n, "5020/1", "5020/1") + std::string(200, 'x') + "\r";
        messages.push_back(m);
        want.push_back(m.subject);
      }
      char name[32];
      std::snprintf(name, sizeof name, "%03d%03d.pkt", run, p);
      WriteFile(dir / "inbound" / name, Packet(kLink1, kUs, "", messages));
    }
    RunResult r = RunKernel(dir.path(), {"import"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    fs::remove(dir / "outbound/139c0002.bsy");
    fs::remove(dir / "outbound/139c0003.bsy");
  }
  EXPECT_EQ(SubjectsInFlowOrder(dir / "outbound/139c0002.flo"), want);
  EXPECT_EQ(SubjectsInFlowOrder(dir / "outbound/139c0003.flo"), want);
}

// The syncs of a run grow with its commit rounds and its links, not with the packets: 6,000
// messages in 60 packets for 3 links, counted by strace.
TEST(Forward, SyncsGrowWithRoundsAndLinksNotPackets) {
  if (RunShell("strace -f -o /dev/null true 2>/dev/null") != 0)
    GTEST_SKIP() << "strace is missing or may not trace here";
  TempDir dir;
  WriteConfig(dir.path(),
              "Folian.Repack.Directory repack.folian\nHatcher.Repack.Directory repack.hatcher\n"
              "Link 2:5020/1\nEnd\nLink 2:5020/2\nEnd\nLink 2:5020/3\nEnd\nLink 2:5020/4\nEnd\n"
              "Area ROBOTS\n Type Jam\n Path jam/robots\n"
              " Links 2:5020/1 2:5020/2 2:5020/3 2:5020/4\nEnd\n");
  constexpr int kPackets = 60, kEach = 100, kLinks = 3;
  for (int p = 0; p < kPackets; ++p) {
    std::vector<Msg> messages;
    for (int i = p * kEach; i < (p + 1) * kEach; ++i) {
      Msg m;
      m.subject = "Message " + std::to_string(i);
      m.body = Echo("ROBOTS", i, "5020/1", "5020/1");
      messages.push_back(m);
    }
    WriteFile(dir / "inbound" / ("p" + std::to_string(p) + ".pkt"),
              Packet(kLink1, kUs, "", messages));
  }
  const std::string counts = (dir / "strace.txt").string();
  // LeakSanitizer cannot run in a traced process: the sanitizer build's leak check is turned off
  // for this one run (the other tests check the same code for leaks).
  ASSERT_EQ(
      RunShell("cd '" + dir.path().string() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -c -o '" +
               counts + "' '" + (fs::path(TV_BIN_DIR) / "trelvane").string() +
               "' -q -c trelvane.cfg import > /dev/null 2>&1"),
      0);
  int syncs = 0;
  std::istringstream table(ReadFile(counts));
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // % time, seconds, usecs/call, calls, [errors,] syscall
    if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync" || w.back() == "syncfs"))
      syncs += std::stoi(w[3]);
  }
  EXPECT_TRUE(fs::is_empty(dir / "inbound"));
  EXPECT_GT(syncs, 0);
  // One round for about 5,000 messages costs 3; each link's move into the outbound a few.
  EXPECT_LE(syncs, 2 * 3 + 12 * kLinks) << ReadFile(counts);
}

// At the end of an import the log and the console give the run in numbers: messages tossed (those
// in BadArea among them), duplicates, each area that took messages, each link that got copies.
TEST(Forward, ImportEndsWithASummary) {
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  std::vector<Msg> messages(4);
  messages[0].body = Echo("ROBOTS", 1, "5020/1", "5020/1");
  messages[1].body = Echo("ROBOTS", 2, "5020/1", "5020/1");
  messages[2].body = messages[0].body;  // a duplicate
  messages[3].body = Echo("NO.SUCH.AREA", 3, "5020/1", "5020/1");
  WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "pw1", messages));
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::vector<std::string>> summary;
  for (const RawLogLine& l : r.log)
    if (l.id.rfind("import.summary", 0) == 0) {
      summary.push_back({l.id});
      summary.back().insert(summary.back().end(), l.args.begin(), l.args.end());
    }
  EXPECT_EQ(summary, (std::vector<std::vector<std::string>>{
                         {"import.summary", "3", "1", "1"},
                         {"import.summary.area", "BAD", "1"},
                         {"import.summary.area", "ROBOTS", "2"},
                         {"import.summary.link", "1:100/1.0", "2"},
                         {"import.summary.link", "2:5020/2.0", "2"},
                         {"import.summary.link", "2:5020/3.0", "2"},
                         {"import.summary.link", "2:5020/9999.5", "2"},
                     }));
}

// What a run killed after writing the bases, before its packets for the links were final and its
// messages recorded, leaves: the inbound packet, the messages in the base past their marks, the
// copies for the links as *.tmp. The next run removes the copies, does not store the messages
// again, and forwards each of them once.
TEST(Forward, MessagesOfAKilledRunAreForwardedButNotStoredAgain) {
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  std::vector<Msg> messages;
  for (int i = 0; i < 5; ++i) {
    Msg m;
    m.subject = "Message " + std::to_string(i);
    m.body = Echo("ROBOTS", i, "5020/1", "5020/1");
    messages.push_back(m);
  }
  std::string packet = Packet(kLink1, kUs, "pw1", messages);
  WriteFile(dir / "inbound/p.pkt", packet);
  ASSERT_EQ(RunKernel(dir.path(), {"import"}).exit_code, 0);

  WriteFile(dir / "inbound/p.pkt", packet);
  std::string marks = ReadFile(dir / "state/import.marks");
  std::string reset;
  for (size_t at = 0; at < marks.size();) {
    size_t end = marks.find('\n', at);
    std::string line = marks.substr(at, end - at);
    reset += "0" + line.substr(line.find('\t')) + "\n";
    at = end + 1;
  }
  WriteFile(dir / "state/import.marks", reset);
  fs::remove(dir / "state/dupes.dat");
  std::vector<fs::path> finished;
  for (const auto& e : fs::recursive_directory_iterator(dir / "state/outgoing"))
    if (e.is_regular_file()) finished.push_back(e.path());
  ASSERT_EQ(finished.size(), 4u);  // 2:5020/2, 2:5020/3, 1:100/1 and the point
  for (const fs::path& p : finished) {
    fs::path tmp = p;
    fs::rename(p, tmp.replace_extension(".tmp"));
  }

  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* removed = r.Find("forward.leftovers.removed");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->args, std::vector<std::string>{"4"});
  EXPECT_EQ(ReadBase(BaseType::kJam, dir / "jam/robots").size(), messages.size());
  for (const char* link : {"2.5020.2.0", "2.5020.3.0", "1.100.1.0", "2.5020.9999.5"}) {
    SCOPED_TRACE(link);
    std::vector<ReadPacket> got = Gathered(dir.path(), link);
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> subjects;
    for (const ReadMessage& m : got[0].messages) subjects.push_back(m.subject);
    std::vector<std::string> want;
    for (const Msg& m : messages) want.push_back(m.subject);
    EXPECT_EQ(subjects, want);
  }
  // A third run of the same packet brings nothing and sends nothing.
  WriteFile(dir / "inbound/p.pkt", packet);
  r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.Count("import.dupe"), 5);
  EXPECT_EQ(Gathered(dir.path(), "2.5020.2.0").size(), 1u);
}

StoredMessage Written(const std::string& subject, uint32_t attributes,
                      std::vector<std::string> lines) {
  StoredMessage m;
  m.from_name = "Sysop";
  m.to_name = "All";
  m.subject = subject;
  m.date_text = "14 Dec 26  03:00:00";
  m.attributes = attributes;
  m.lines = std::move(lines);
  return m;
}

// `export`: what a reader wrote (Local, not Sent) goes to the links, and is marked Sent or, netmail
// with KillSent, deleted; tossed mail never carries Local, so it is never sent again. The same
// with the areas in Squish bases.
struct BaseKinds {
  const char* name;
  BaseType echo, netmail;
};

std::string WithBaseTypes(std::string config, const BaseKinds& kinds) {
  auto retype = [&config](const std::string& from, const std::string& to) {
    size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, from.size(), to);
  };
  if (kinds.echo == BaseType::kSquish)
    retype("Area ROBOTS\n  Type Jam", "Area ROBOTS\n  Type Squish");
  if (kinds.netmail == BaseType::kSquish)
    retype("Area NETMAIL\n  Type Msg", "Area NETMAIL\n  Type Squish");
  return config;
}

class ExportTest : public ::testing::TestWithParam<BaseKinds> {};

TEST_P(ExportTest, ExportSendsWhatReadersWroteOnce) {
  const BaseKinds kinds = GetParam();
  TempDir dir;
  WriteNodeConfig(dir.path(), WithBaseTypes(kNode, kinds));
  constexpr uint32_t kLocal = 0x0100, kSent = 0x0008, kKillSent = 0x0080;
  {
    BaseStatus st;
    auto echo = kernel::OpenMessageBase(kinds.echo, (dir / "jam/robots").string(), &st);
    ASSERT_NE(echo, nullptr) << st.reason;
    uint32_t n = 0;
    ASSERT_TRUE(
        echo->Append(Written("new", kLocal, {"\x01MSGID: 2:5020/9999 1", "Hello all"}), &n).ok);
    ASSERT_TRUE(echo->Append(Written("old", kLocal | kSent, {"sent before"}), &n).ok);
    ASSERT_TRUE(echo->Append(Written("tossed", 0, {"from elsewhere"}), &n).ok);
    auto net = kernel::OpenMessageBase(kinds.netmail, (dir / "netmail").string(), &st);
    ASSERT_NE(net, nullptr) << st.reason;
    struct {
      const char* subject;
      uint32_t attributes;
      FtnAddress to;
    } netmail[] = {
        {"kill", kLocal | kKillSent, {1, 100, 5, 0}},
        {"keep", kLocal, {1, 100, 6, 0}},
        {"noroute", kLocal, {4, 1, 1, 0}},
    };
    for (const auto& w : netmail) {
      StoredMessage m =
          Written(w.subject, w.attributes,
                  {"\x01INTL " + std::to_string(w.to.zone) + ":" + std::to_string(w.to.net) + "/" +
                       std::to_string(w.to.node) + " 2:5020/9999",
                   "Hi"});
      m.netmail = true;
      m.from = {2, 5020, 9999, 0};
      m.to = w.to;
      ASSERT_TRUE(net->Append(m, &n).ok);
    }
  }
  RunResult r = RunKernel(dir.path(), {"export"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* noroute = r.Find("export.netmail.noroute");
  ASSERT_NE(noroute, nullptr);
  EXPECT_EQ(noroute->args[1], "4:1/1.0");

  // Echomail: to every link of the area, our origin line added, our SEEN-BY and PATH.
  for (const char* link : {"2.5020.1.0", "2.5020.2.0", "2.5020.3.0", "1.100.1.0"}) {
    SCOPED_TRACE(link);
    std::vector<ReadPacket> got = Gathered(dir.path(), link);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].messages.size(), 1u);
    const ReadMessage& m = got[0].messages[0];
    EXPECT_EQ(m.subject, "new");
    EXPECT_EQ(m.attr & 0x0100u, 0u);
    ASSERT_GE(m.lines.size(), 5u);
    EXPECT_EQ(m.lines[0], "AREA:ROBOTS");
    EXPECT_EQ(m.lines[1], "\x01MSGID: 2:5020/9999 1");
    EXPECT_EQ(m.lines[3], " * Origin: trelvane (2:5020/9999)");
    bool other_zone = std::string(link) == "1.100.1.0";
    std::vector<std::string> seen_by =
        other_zone ? std::vector<std::string>{"100/1", "100/9999"}
                   : std::vector<std::string>{"5020/1", "5020/2", "5020/3", "5020/9999"};
    EXPECT_EQ(NetNodes(m.lines, "SEEN-BY: "), seen_by);
    EXPECT_EQ(NetNodes(m.lines, "\x01PATH: "),
              std::vector<std::string>{other_zone ? "100/9999" : "5020/9999"});
  }
  // Netmail: routed to 2:5020/1, with our Via.
  std::vector<ReadPacket> out = Gathered(dir.path(), "2.5020.1.0", ".out");
  ASSERT_EQ(out.size(), 1u);
  std::vector<std::string> subjects;
  for (const ReadMessage& m : out[0].messages) {
    subjects.push_back(m.subject);
    EXPECT_EQ(m.lines.back().rfind("\x01Via 2:5020/9999 @", 0), 0u);
    EXPECT_EQ(std::vector<unsigned>({m.orig_net, m.orig_node, m.dest_net}),
              std::vector<unsigned>({5020, 9999, 100}));
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"kill", "keep"}));

  std::map<std::string, uint32_t> attributes;
  for (const StoredMessage& m : ReadBase(kinds.echo, dir / "jam/robots"))
    attributes[m.subject] = m.attributes;
  for (const StoredMessage& m : ReadBase(kinds.netmail, dir / "netmail"))
    attributes[m.subject] = m.attributes;
  EXPECT_EQ(attributes.count("kill"), 0u);  // KillSent: gone once sent
  EXPECT_EQ(attributes["new"] & kSent, kSent);
  EXPECT_EQ(attributes["keep"] & kSent, kSent);
  EXPECT_EQ(attributes["noroute"] & kSent, 0u);
  EXPECT_EQ(attributes["tossed"] & kSent, 0u);

  // Mail tossed in with Local set by its sender loses it: nothing of it is exported.
  Msg local_bits;
  local_bits.attributes = kLocal | kSent;
  local_bits.body = Echo("ROBOTS", 7, "5020/1", "5020/1");
  WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "pw1", {local_bits}));
  ASSERT_EQ(RunKernel(dir.path(), {"import"}).exit_code, 0);
  for (const StoredMessage& m : ReadBase(kinds.echo, dir / "jam/robots"))
    if (m.subject == "Hello") {
      EXPECT_EQ(m.attributes & (kLocal | kSent), 0u);
    }
  size_t before = FilesIn(dir / "state/outgoing/2.5020.2.0").size();
  r = RunKernel(dir.path(), {"export"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* done = r.Find("export.done");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->args, std::vector<std::string>{"0"});
  EXPECT_EQ(FilesIn(dir / "state/outgoing/2.5020.2.0").size(), before);
}

INSTANTIATE_TEST_SUITE_P(Bases, ExportTest,
                         ::testing::Values(BaseKinds{"JamAndMsg", BaseType::kJam, BaseType::kMsg},
                                           BaseKinds{"Squish", BaseType::kSquish,
                                                     BaseType::kSquish}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link's packet that cannot be written (here its gathering folder is a file) stops the import:
// the packet stays, and the next run, once the folder can be made, stores nothing twice and sends
// every message.
// hpt's `scan` sends new mail; trelvane's runs the rules. A scan that meets mail written here and
// not yet sent says that `export` sends it; once sent, nothing is said.
TEST(Forward, ScanPointsToExportForUnsentLocalMail) {
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  constexpr uint32_t kLocal = 0x0100, kSent = 0x0008;
  {
    BaseStatus st;
    auto echo = kernel::OpenMessageBase(BaseType::kJam, (dir / "jam/robots").string(), &st);
    ASSERT_NE(echo, nullptr) << st.reason;
    uint32_t n = 0;
    ASSERT_TRUE(echo->Append(Written("new", kLocal, {"Hello all"}), &n).ok);
    ASSERT_TRUE(echo->Append(Written("old", kLocal | kSent, {"sent before"}), &n).ok);
    ASSERT_TRUE(echo->Append(Written("tossed", 0, {"from elsewhere"}), &n).ok);
  }
  RunResult r = RunKernel(dir.path(), {"scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const RawLogLine* hint = r.Find("scan.export.hint");
  ASSERT_NE(hint, nullptr) << r.console;
  EXPECT_EQ(hint->args, (std::vector<std::string>{"1"}));
  ASSERT_EQ(RunKernel(dir.path(), {"export"}).exit_code, 0);
  {
    BaseStatus st;
    auto echo = kernel::OpenMessageBase(BaseType::kJam, (dir / "jam/robots").string(), &st);
    ASSERT_NE(echo, nullptr) << st.reason;
    uint32_t n = 0;
    ASSERT_TRUE(echo->Append(Written("tossed later", 0, {"from elsewhere"}), &n).ok);
  }
  r = RunKernel(dir.path(), {"scan"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(r.Has("scan.export.hint")) << r.console;
}

TEST(Forward, CopiesThatCannotBeWrittenLoseNothing) {
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  std::vector<std::string> subjects;
  for (int p = 0; p < 2; ++p) {
    std::vector<Msg> messages;
    for (int i = p * 3; i < p * 3 + 3; ++i) {
      Msg m;
      m.subject = "Message " + std::to_string(i);
      m.body = Echo("ROBOTS", i, "5020/1", "5020/1");
      messages.push_back(m);
      subjects.push_back(m.subject);
    }
    WriteFile(dir / "inbound" / ("p" + std::to_string(p) + ".pkt"),
              Packet(kLink1, kUs, "pw1", messages));
  }
  WriteFile(dir / "state/outgoing/2.5020.2.0", "in the way");
  RunResult r = RunKernel(dir.path(), {"import"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.Has("forward.write.failed")) << r.console;
  EXPECT_TRUE(fs::exists(dir / "inbound/p0.pkt"));
  EXPECT_TRUE(fs::exists(dir / "inbound/p1.pkt"));

  fs::remove(dir / "state/outgoing/2.5020.2.0");
  r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(fs::is_empty(dir / "inbound"));
  std::vector<std::string> stored;
  for (const StoredMessage& m : ReadBase(BaseType::kJam, dir / "jam/robots"))
    stored.push_back(m.subject);
  EXPECT_EQ(stored, subjects);
  for (const char* link : {"2.5020.2.0", "2.5020.3.0"}) {
    SCOPED_TRACE(link);
    std::vector<std::string> sent;
    for (const ReadPacket& p : Gathered(dir.path(), link))
      for (const ReadMessage& m : p.messages) sent.push_back(m.subject);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, subjects);
  }
}

// With Import.Scan the rules see each packet before the links do: a killed message goes to no
// link, a rewritten one goes on as it arrived while the base keeps the rewrite, the rest go on as
// without it; a later `scan` finds nothing new. Without the key every message goes on and the
// rules wait for `scan`.
TEST(Forward, ImportScanPassesOnOnlyWhatTheRulesKept) {
  const std::string rules = R"(Vivu.Enabled Yes
Block KILL.SPAM
  Subjects *casino*
  Actions KILL
End
Block TIDY
  Subjects *!!!*
  Actions "SETSUBJ Tidied"
End
)";
  for (bool scan_first : {false, true}) {
    SCOPED_TRACE(scan_first ? "Import.Scan Yes" : "Import.Scan No");
    TempDir dir;
    std::string config = std::string(kNode) + rules + (scan_first ? "Import.Scan Yes\n" : "");
    config.replace(config.find("  Path jam/robots\n"), std::string("  Path jam/robots\n").size(),
                   "  Path jam/robots\n  Vivu.Extended KILL.SPAM\n  Vivu.Extended TIDY\n");
    WriteNodeConfig(dir.path(), config);
    std::vector<Msg> messages;
    const char* subjects[] = {"Plain", "Win at the casino", "URGENT!!!", "Another"};
    for (int i = 0; i < 4; ++i) {
      Msg m;
      m.subject = subjects[i];
      m.body = Echo("ROBOTS", i, "5020/1", "5020/1");
      messages.push_back(m);
    }
    WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "pw1", messages));
    RunResult r = RunKernel(dir.path(), {"import"});
    ASSERT_EQ(r.exit_code, 0) << r.console;

    std::vector<std::string> sent;
    for (const ReadPacket& p : Gathered(dir.path(), "2.5020.2.0"))
      for (const ReadMessage& m : p.messages) sent.push_back(m.subject);
    std::vector<std::string> stored;
    for (const StoredMessage& m : ReadBase(BaseType::kJam, dir / "jam/robots"))
      stored.push_back(m.subject);
    if (scan_first) {
      EXPECT_EQ(sent, (std::vector<std::string>{"Plain", "URGENT!!!", "Another"}));
      EXPECT_EQ(stored, (std::vector<std::string>{"Plain", "Tidied", "Another"}));
      const RawLogLine* killed = r.Find("import.scan.killed");
      EXPECT_EQ(killed == nullptr ? "" : killed->args[1], "ROBOTS");
      EXPECT_EQ(r.Count("import.scan.killed"), 1);
      EXPECT_EQ(r.Count("scan.area.done"), 1);
      RunResult again = RunKernel(dir.path(), {"scan"});
      ASSERT_EQ(again.exit_code, 0) << again.console;
      for (const RawLogLine& l : again.log) {
        if (l.id != "scan.area.done") continue;
        EXPECT_EQ(l.args[1], "0") << l.args[0];  // nothing was left unscanned
      }
    } else {
      EXPECT_EQ(sent,
                (std::vector<std::string>{"Plain", "Win at the casino", "URGENT!!!", "Another"}));
      EXPECT_EQ(stored.size(), 4u);
      EXPECT_EQ(r.Count("scan.area.done"), 0);
    }
  }
}

// A run killed right between giving a round's copies their final names and recording the round's
// messages as tossed (strace sends the kill at the first write to the duplicate list): the next
// run sends none of them again, and the links get each message once.
TEST(Forward, KilledBetweenTheCopiesAndTheirRecordSendsNothingTwice) {
  if (RunShell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  WriteNodeConfig(dir.path(),
                  "Folian.Repack.Directory repack.folian\nHatcher.Repack.Directory repack.hatcher\n"
                  "Link 2:5020/1\nEnd\nLink 2:5020/2\nEnd\n"
                  "Area ROBOTS\n Type Jam\n Path jam/robots\n Links 2:5020/1 2:5020/2\nEnd\n");
  std::vector<Msg> messages;
  for (int i = 0; i < 20; ++i) {
    Msg m;
    m.subject = "Message " + std::to_string(i);
    m.body = Echo("ROBOTS", i, "5020/1", "5020/1");
    messages.push_back(m);
  }
  WriteFile(dir / "inbound/p.pkt", Packet(kLink1, kUs, "", messages));
  const fs::path dupes = dir / "state/dupes.dat";
  std::string command = "cd '" + dir.path().string() + "' && strace -f -qq -o /dev/null -P '" +
                        dupes.string() + "' -e trace=write -e inject=write:signal=KILL:when=1 '" +
                        (fs::path(TV_BIN_DIR) / "trelvane").string() + "' -q -c '" +
                        (dir / "trelvane.cfg").string() + "' import >/dev/null 2>&1";
  RunShell(command);
  // Killed where it should be: the copies have their names, the packet is still in the inbound.
  ASSERT_TRUE(fs::exists(dir / "inbound/p.pkt"));
  ASSERT_EQ(Gathered(dir.path(), "2.5020.2.0").size(), 1u);

  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(fs::is_empty(dir / "inbound"));
  std::map<std::string, int> sent;
  for (const ReadPacket& p : Gathered(dir.path(), "2.5020.2.0"))
    for (const ReadMessage& m : p.messages) ++sent[m.subject];
  ASSERT_EQ(sent.size(), messages.size());
  for (const auto& [subject, n] : sent) EXPECT_EQ(n, 1) << subject;
  EXPECT_EQ(ReadBase(BaseType::kJam, dir / "jam/robots").size(), messages.size());
}

// An export killed right after its packets got their final names and before the messages were
// marked Sent (strace sends the kill at the first write to the base): the next export marks them
// from its journal and sends nothing twice.
TEST(Forward, ExportKilledBeforeMarkingSendsNothingTwice) {
  if (RunShell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  WriteNodeConfig(dir.path(), kNode);
  constexpr uint32_t kLocal = 0x0100, kSent = 0x0008;
  {
    BaseStatus st;
    auto echo = kernel::OpenMessageBase(BaseType::kJam, (dir / "jam/robots").string(), &st);
    ASSERT_NE(echo, nullptr) << st.reason;
    for (int i = 0; i < 5; ++i) {
      uint32_t n = 0;
      ASSERT_TRUE(echo->Append(Written("new " + std::to_string(i), kLocal, {"Hello"}), &n).ok);
    }
  }
  std::string command = "cd '" + dir.path().string() + "' && strace -f -qq -o /dev/null -P '" +
                        (dir / "jam/robots.jhr").string() +
                        "' -e trace=write,pwrite64 -e inject=write,pwrite64:signal=KILL:when=1 '" +
                        (fs::path(TV_BIN_DIR) / "trelvane").string() + "' -q -c '" +
                        (dir / "trelvane.cfg").string() + "' export >/dev/null 2>&1";
  RunShell(command);
  ASSERT_EQ(Gathered(dir.path(), "2.5020.2.0").size(), 1u);  // the packet is final
  for (const StoredMessage& m : ReadBase(BaseType::kJam, dir / "jam/robots"))
    ASSERT_EQ(m.attributes & kSent, 0u) << m.subject;  // and nothing marked yet

  RunResult r = RunKernel(dir.path(), {"export"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  for (const StoredMessage& m : ReadBase(BaseType::kJam, dir / "jam/robots"))
    EXPECT_NE(m.attributes & kSent, 0u) << m.subject;
  std::map<std::string, int> sent;
  for (const ReadPacket& p : Gathered(dir.path(), "2.5020.2.0"))
    for (const ReadMessage& m : p.messages) ++sent[m.subject];
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& [subject, n] : sent) EXPECT_EQ(n, 1) << subject;
}

// A passthrough area: its echomail goes on to its links with SEEN-BY and PATH and is stored
// nowhere; duplicates go nowhere; auto-creation makes such areas from a template of that Type;
// `scan`, `export`, `links` and `check` take them as they are.
TEST(Forward, PassthroughAreasStoreNothing) {
  TempDir dir;
  std::string config = kNode;
  config.replace(config.find("Link 2:5020/1\n  Password pw1\nEnd"),
                 std::string("Link 2:5020/1\n  Password pw1\nEnd").size(),
                 "Link 2:5020/1\n  Password pw1\n  AutoCreate Yes\n"
                 "  AutoCreate.Template Hub\nEnd");
  config +=
      "Area PASS.THRU\n  Type Passthrough\n  Links 2:5020/1 2:5020/2 1:100/1\nEnd\n"
      "Block Hub\n  Type Passthrough\nEnd\n";
  WriteNodeConfig(dir.path(), config);
  std::vector<Msg> messages(4);
  messages[0].body = Echo("PASS.THRU", 1, "5020/1", "5020/1");
  messages[1].body = Echo("PASS.THRU", 1, "5020/1 4", "5020/4 5020/1");   // the same, again
  messages[2].body = Echo("PASS.THRU", 2, "5020/1", "5020/1 5020/9999");  // a loop
  messages[3].body = Echo("NEW.AREA", 3, "5020/1", "5020/1");
  const std::string packet = Packet(kLink1, kUs, "pw1", messages);
  WriteFile(dir / "inbound/p.pkt", packet);
  RunResult r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(fs::exists(dir / "inbound/p.pkt"));
  EXPECT_EQ(r.Count("import.dupe"), 1);
  EXPECT_EQ(r.Count("import.loop"), 1);
  const RawLogLine* created = r.Find("areafix.area.created");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->args[0], "NEW.AREA");
  // NEW.AREA has only its sender for a link: the message goes nowhere, and says so.
  const RawLogLine* nowhere = r.Find("import.passthrough.nowhere");
  ASSERT_NE(nowhere, nullptr);
  EXPECT_EQ(nowhere->args[1], "NEW.AREA");
  EXPECT_FALSE(r.Has("import.area.unknown"));
  // Nothing stored anywhere: no base was made (not even BadArea's).
  EXPECT_FALSE(fs::exists(dir / "jam"));
  ExpectCopies(dir.path(), {{"2.5020.2.0", "5020/1 2 9999", "5020/1 9999"},
                            {"1.100.1.0", "100/1 9999", "5020/1 100/9999"},
                            {"2.5020.1.0", "", ""}});

  // The same packet again brings nothing new to anyone.
  WriteFile(dir / "inbound/p.pkt", packet);
  r = RunKernel(dir.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.Count("import.dupe"), 4);
  ExpectCopies(dir.path(), {{"2.5020.2.0", "5020/1 2 9999", "5020/1 9999"},
                            {"1.100.1.0", "100/1 9999", "5020/1 100/9999"}});

  // The other commands: nothing to scan or send, no area called bad, the table marks them.
  for (const char* command : {"scan", "export"}) {
    SCOPED_TRACE(command);
    r = RunKernel(dir.path(), {command});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_FALSE(r.Has("kernel.area.bad"));
  }
  r = RunKernel(dir.path(), {"links"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  for (const char* tag : {"PASS.THRU", "NEW.AREA"}) {
    size_t at = r.console.find(tag);
    ASSERT_NE(at, std::string::npos) << r.console;
    EXPECT_NE(r.console.substr(at, r.console.find('\n', at) - at).find("passthrough"),
              std::string::npos)
        << r.console;
  }
  r = RunKernel(dir.path(), {"check"});
  for (const RawLogLine& l : r.log) {
    bool about_type = l.id == "config.area.no.path" ||
                      (l.id == "config.value.bad" && !l.args.empty() && l.args[0] == "Type");
    EXPECT_FALSE(about_type) << l.id << " " << (l.args.empty() ? "" : l.args[0]);
  }
}

// Two nodes whose routes for everything point at each other: a netmail that neither can deliver
// goes from the first to the second and stops there, kept in its netmail area; it never comes
// back.
TEST(Forward, NetmailRoutedToEachOtherStops) {
  TempDir a, b;
  auto node = [](const fs::path& dir, const char* address, const char* link) {
    std::string cfg = BaseConfig(dir);
    cfg.replace(cfg.find("Address 2:5020/9999"), std::string("Address 2:5020/9999").size(),
                std::string("Address ") + address);
    cfg += std::string("Inbound inbound\nLink ") + link +
           "\n  Password pab\nEnd\nLink 2:5020/3\nEnd\n" +
           "Area NETMAIL\n  Type Msg\n  Path netmail\n  Netmail Yes\nEnd\n" + "Route " + link +
           " *\n";
    WriteFile(dir / "trelvane.cfg", cfg);
    WriteFile(dir / "outbound/139c0001.bsy", std::to_string(getpid()) + "\n");
    WriteFile(dir / "outbound/139c270f.bsy", std::to_string(getpid()) + "\n");
    fs::create_directories(dir / "inbound");
  };
  node(a.path(), "2:5020/9999", "2:5020/1");
  node(b.path(), "2:5020/1", "2:5020/9999");
  Msg m;
  m.from = {2, 5020, 3, 0};
  m.to = {3, 1, 1, 0};
  m.subject = "Nowhere";
  m.body = "\x01INTL 3:1/1 2:5020/3\rHello\r";
  WriteFile(a / "inbound/p.pkt", Packet({2, 5020, 3, 0}, kUs, "", {m}));
  RunResult r = RunKernel(a.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_TRUE(r.Has("import.netmail.routed"));
  // The packet A wrote for B goes into B's inbound, as the mailer would carry it.
  std::vector<std::string> sent = FilesIn(a / "state/outgoing/2.5020.1.0");
  ASSERT_EQ(sent.size(), 1u);
  fs::rename(a / "state/outgoing/2.5020.1.0" / sent[0], b / "inbound/a.pkt");
  r = RunKernel(b.path(), {"import"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.Has("import.netmail.loop.back"));
  EXPECT_FALSE(r.Has("import.netmail.routed"));
  std::vector<StoredMessage> kept = ReadBase(BaseType::kMsg, b / "netmail");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].subject, "Nowhere");
  EXPECT_TRUE(!fs::exists(b / "state/outgoing/2.5020.9999.0") ||
              FilesIn(b / "state/outgoing/2.5020.9999.0").empty());
}

}  // namespace
}  // namespace tv::test
