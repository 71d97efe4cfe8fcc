#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "kernel/log.h"
#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/message_base.h"
#include "tests/squish_support.h"
#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

using tv::test::ReadRawLog;
using tv::test::TempDir;

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

void SetU32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

void PokeU32(const std::string& file, size_t at, uint32_t v) {
  std::string b = Slurp(file);
  SetU32(&b, at, v);
  Put(file, b);
}

// Every invariant of a Squish base that a reader beside us relies on, checked by the tests' own
// reading of the format (tests/squish_support.h, which shares no code with the base); "" when all
// hold.
std::string CheckBase(const std::string& base) {
  test::SquishImage image;
  std::string error;
  return test::ReadSquishBase(base, &image, &error) ? "" : error;
}

// --- Helpers ------------------------------------------------------------------------------------

StoredMessage Echo(int i, size_t body_lines = 2) {
  StoredMessage m;
  m.from_name = "Sender " + std::to_string(i);
  m.to_name = i % 3 == 0 ? "Sysop" : "All";
  m.subject = "Subject " + std::to_string(i);
  m.date_text = "0" + std::to_string(1 + i % 9) + " Feb 24  10:11:1" + std::to_string(i % 10);
  m.attributes = 0x0100;
  m.from = {2, 5020, i, 0};
  m.to = {2, 5020, 9999, 0};
  m.lines = {"\x01MSGID: 2:5020/" + std::to_string(i) + " 0000000" + std::to_string(i),
             "\x01"
             "CHRS: CP866 2"};
  for (size_t k = 0; k < body_lines; ++k)
    m.lines.push_back("Body line " + std::to_string(k) + " of message " + std::to_string(i));
  m.lines.push_back("\x8d\xa0\xe7\xa0\xab\xae");  // CP866 with 0x8D: kept as it is
  m.lines.push_back("--- tv");
  m.lines.push_back(" * Origin: test (2:5020/" + std::to_string(i) + ")");
  m.lines.push_back("SEEN-BY: 5020/1 " + std::to_string(i));
  m.lines.push_back("\x01PATH: 5020/" + std::to_string(i));
  return m;
}

void ExpectSame(const StoredMessage& got, const StoredMessage& want) {
  EXPECT_EQ(got.from_name, want.from_name);
  EXPECT_EQ(got.to_name, want.to_name);
  EXPECT_EQ(got.subject, want.subject);
  EXPECT_EQ(got.date_text, want.date_text);
  EXPECT_EQ(got.attributes, want.attributes);
  EXPECT_EQ(got.from, want.from);
  EXPECT_EQ(got.to, want.to);
  EXPECT_EQ(got.lines, want.lines);
}

std::unique_ptr<MessageBase> Open(const std::string& base) {
  BaseStatus s;
  auto b = OpenMessageBase(BaseType::kSquish, base, &s);
  EXPECT_TRUE(s.ok) << s.file << " " << s.reason;
  return b;
}

// The raw log of a block of code.
class RawLog {
 public:
  explicit RawLog(const TempDir& dir) : file_((dir / "raw.log").string()) {
    LogOpen({"", file_, ""});
  }
  ~RawLog() { LogClose(); }
  std::vector<tv::test::RawLogLine> Lines() { return ReadRawLog(file_); }
  bool Has(const std::string& id) {
    for (const auto& l : Lines())
      if (l.id == id) return true;
    return false;
  }

 private:
  std::string file_;
};

// --- Bases written by hpt -----------------------------------------------------------------------

std::string Escaped(std::string_view s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Addr(const FtnAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

// Our reading in the words smapi's own reader gave (bench/smapi/smapi_squish.c `list`).
std::string ListLikeSmapi(MessageBase* base) {
  std::ostringstream out;
  char attr[16];
  for (uint32_t n : base->Numbers()) {
    StoredMessage m;
    BaseStatus s = base->Read(n, &m);
    if (!s.ok) {
      out << "message " << n << ": " << s.reason << "\n";
      continue;
    }
    std::snprintf(attr, sizeof attr, "%08x", m.attributes);
    out << "umsgid " << n << " attr " << attr << "\n";
    out << "from " << Escaped(m.from_name) << "\nto " << Escaped(m.to_name) << "\nsubject "
        << Escaped(m.subject) << "\n";
    out << "orig " << Addr(m.from) << " dest " << Addr(m.to) << "\n";
    out << "date " << Escaped(m.date_text) << "\n";
    size_t i = 0;
    for (; i < m.lines.size() && !m.lines[i].empty() && m.lines[i][0] == '\x01'; ++i)
      out << "kludge " << Escaped(m.lines[i]) << "\n";
    for (; i < m.lines.size(); ++i) out << "line " << Escaped(m.lines[i]) << "\n";
  }
  return out.str();
}

// Each base was tossed by hpt (freed: then two messages deleted by smapi and one more tossed
// into a freed frame); the .smapi.txt beside it is what smapi's reader listed.
TEST(SquishBaseTest, BasesWrittenByHptReadAsSmapiReadsThem) {
  for (const char* name : {"echo", "freed", "netmail"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string src = std::string(TV_SOURCE_DIR) + "/tests/data/squish/" + name;
    std::string base = (dir / name).string();
    for (const char* ext : {".sqd", ".sqi"}) fs::copy_file(src + ext, base + ext);
    EXPECT_EQ(CheckBase(base), "");
    auto b = Open(base);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ListLikeSmapi(b.get()), Slurp(src + ".smapi.txt"));
  }
}

TEST(SquishBaseTest, AppendToHptBaseKeepsItsMessagesAndLastread) {
  TempDir dir;
  std::string src = std::string(TV_SOURCE_DIR) + "/tests/data/squish/";
  for (const char* name : {"echo", "freed"}) {
    SCOPED_TRACE(name);
    std::string base = (dir / name).string();
    for (const char* ext : {".sqd", ".sqi", ".sql"}) {
      if (fs::exists(src + name + ext)) fs::copy_file(src + name + ext, base + ext);
    }
    std::string lastread = fs::exists(base + ".sql") ? Slurp(base + ".sql") : "";
    auto b = Open(base);
    ASSERT_NE(b, nullptr);
    std::string before = ListLikeSmapi(b.get());
    uint32_t high = b->HighestNumber();
    uint32_t n = 0;
    // Small enough for the freed frame of "freed": it goes there.
    StoredMessage m = Echo(7, 0);
    ASSERT_TRUE(b->Append(m, &n).ok);
    EXPECT_EQ(n, high + 1);
    EXPECT_EQ(CheckBase(base), "");
    std::string after = ListLikeSmapi(b.get());
    EXPECT_EQ(after.substr(0, before.size()), before);
    StoredMessage got;
    ASSERT_TRUE(b->Read(n, &got).ok);
    ExpectSame(got, m);
    if (!lastread.empty()) {
      EXPECT_EQ(Slurp(base + ".sql"), lastread);
    }
  }
  // The freed base had one free frame; the new message took it, the file did not grow.
  EXPECT_EQ(fs::file_size(dir / "freed.sqd"), fs::file_size(src + "freed.sqd"));
}

// Pack of the bases hpt wrote: the checker passes, smapi's listing is the same, a base with a free
// frame gets smaller, and a second pack has nothing to do.
TEST(SquishBaseTest, PackOfHptBasesKeepsWhatSmapiLists) {
  for (const char* name : {"echo", "freed", "netmail"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string src = std::string(TV_SOURCE_DIR) + "/tests/data/squish/" + name;
    std::string base = (dir / name).string();
    for (const char* ext : {".sqd", ".sqi"}) fs::copy_file(src + ext, base + ext);
    PackCounts counts;
    UpkeepStatus u = PackBase(BaseType::kSquish, base, {}, &counts);
    ASSERT_TRUE(u.status.ok) << u.status.file << " " << u.status.reason;
    EXPECT_EQ(CheckBase(base), "");
    EXPECT_EQ(U32(Slurp(base + ".sqd"), 112), 0u);  // no free chain
    if (std::string(name) == "freed") {
      EXPECT_LT(fs::file_size(base + ".sqd"), fs::file_size(src + ".sqd"));
    }
    auto b = Open(base);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ListLikeSmapi(b.get()), Slurp(src + ".smapi.txt"));
    std::string sqd = Slurp(base + ".sqd");
    ASSERT_TRUE(PackBase(BaseType::kSquish, base, {}, &counts).status.ok);
    EXPECT_EQ(Slurp(base + ".sqd"), sqd);
  }
}

// Reply links: the 40 bytes of replyto and replies and nothing else; a frame that holds another
// message than its index record says is refused and left as it is.
TEST(SquishBaseTest, ReplyLinksAreWrittenInPlaceAndNothingElse) {
  TempDir dir;
  std::string base = (dir / "area").string();
  auto b = Open(base);
  uint32_t n = 0;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(b->Append(Echo(i), &n).ok);
  EXPECT_EQ(b->ReplyFieldsKept(), ReplyFields::kList);
  std::string before = Slurp(base + ".sqd"), index = Slurp(base + ".sqi");
  ReplyLinks links;
  links.reply_to = 1;
  links.replies = {3, 0x12345678};
  ASSERT_TRUE(b->WriteReplyLinks(2, links).ok);
  std::string after = Slurp(base + ".sqd");
  size_t xmsg = U32(index, 12) + 28;
  EXPECT_EQ(U32(after, xmsg + 174), 1u);
  EXPECT_EQ(U32(after, xmsg + 178), 3u);
  EXPECT_EQ(U32(after, xmsg + 182), 0x12345678u);
  EXPECT_EQ(after.substr(0, xmsg + 174), before.substr(0, xmsg + 174));
  EXPECT_EQ(after.substr(xmsg + 214), before.substr(xmsg + 214));
  EXPECT_EQ(Slurp(base + ".sqi"), index);
  ThreadIds t;
  ASSERT_TRUE(b->ReadThread(2, &t).ok);
  EXPECT_EQ(t.msgid, "2:5020/2 00000002");
  EXPECT_EQ(t.links, links);
  EXPECT_TRUE(b->WriteReplyLinks(9, links).missing);
  ASSERT_TRUE(b->Flush().ok);
  b.reset();
  // Message 3's frame claims to be message 7.
  PokeU32(base + ".sqd", U32(index, 24) + 28 + 214, 7);
  std::string damaged = Slurp(base + ".sqd");
  b = Open(base);
  BaseStatus s = b->WriteReplyLinks(3, links);
  EXPECT_FALSE(s.ok);
  EXPECT_GT(s.offset, 0);
  EXPECT_EQ(Slurp(base + ".sqd"), damaged);
}

// --- Bases written by us, checked by the independent reading above -----------------------------

TEST(SquishBaseTest, WritesKeepChainsIndexAndHeaderWhole) {
  TempDir dir;
  std::string base = (dir / "area").string();
  auto b = Open(base);
  ASSERT_NE(b, nullptr);
  std::map<uint32_t, StoredMessage> want;
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(CheckBase(base), "");
    std::vector<uint32_t> numbers;
    for (const auto& [n, m] : want) numbers.push_back(n);
    EXPECT_EQ(b->Numbers(), numbers);
    for (const auto& [n, m] : want) {
      StoredMessage got;
      ASSERT_TRUE(b->Read(n, &got).ok) << n;
      ExpectSame(got, m);
    }
  };
  for (int i = 1; i <= 8; ++i) {
    uint32_t n = 0;
    ASSERT_TRUE(b->Append(Echo(i, static_cast<size_t>(i)), &n).ok);
    EXPECT_EQ(n, static_cast<uint32_t>(i));
    want[n] = Echo(i, static_cast<size_t>(i));
    want[n].number = n;
  }
  check("appended");
  for (uint32_t n : {1u, 4u, 8u}) {
    ASSERT_TRUE(b->Delete(n).ok);
    want.erase(n);
  }
  EXPECT_TRUE(b->Delete(4).missing);
  check("deleted the first, a middle one and the last");
  // In place (shorter), then grown out of its frame.
  StoredMessage m = want[3];
  m.attributes |= kAttrSent;
  m.lines.erase(m.lines.begin() + 2);
  ASSERT_TRUE(b->Update(m).ok);
  want[3] = m;
  check("updated in place");
  m.lines.insert(m.lines.begin() + 2, 40, std::string("a longer text than the frame holds"));
  ASSERT_TRUE(b->Update(m).ok);
  want[3] = m;
  check("updated into a new frame");
  auto size = fs::file_size(base + ".sqd");
  uint32_t n = 0;
  ASSERT_TRUE(b->Append(Echo(9, 1), &n).ok);
  EXPECT_EQ(n, 9u);  // numbers are never given twice
  want[n] = Echo(9, 1);
  check("appended into a free frame");
  EXPECT_EQ(fs::file_size(base + ".sqd"), size);
  // A second view of the base sees the first one's writes.
  auto other = Open(base);
  EXPECT_EQ(other->Numbers(), b->Numbers());
  EXPECT_EQ(other->HighestNumber(), 9u);
}

// A batch as import writes it: appends gathered in memory under a lock held to Flush, written in
// pieces of about 1 MB; a read in between sees them; freed frames are still reused.
TEST(SquishBaseTest, GatheredAppendsLandWholeAtFlush) {
  TempDir dir;
  std::string base = (dir / "area").string();
  auto b = Open(base);
  b->SetSyncWrites(false);
  b->SetGatherAppends(true);
  uint32_t n = 0;
  for (int i = 1; i <= 900; ++i) ASSERT_TRUE(b->Append(Echo(i, 20), &n).ok);
  EXPECT_EQ(n, 900u);
  StoredMessage got;
  ASSERT_TRUE(b->Read(900, &got).ok);
  ExpectSame(got, Echo(900, 20));
  ASSERT_TRUE(b->Flush().ok);
  EXPECT_EQ(CheckBase(base), "");
  ASSERT_TRUE(b->Delete(5).ok);
  auto size = fs::file_size(base + ".sqd");
  for (int i = 901; i <= 903; ++i) ASSERT_TRUE(b->Append(Echo(i, 1), &n).ok);
  ASSERT_TRUE(b->Flush().ok);
  EXPECT_EQ(CheckBase(base), "");
  EXPECT_GT(fs::file_size(base + ".sqd"), size);
  auto other = Open(base);
  EXPECT_EQ(other->Numbers().size(), 902u);
  ASSERT_TRUE(other->Read(903, &got).ok);
  ExpectSame(got, Echo(903, 1));
}

TEST(SquishBaseTest, MaxMsgAndSkipMsgOfTheHeaderAreHonouredOnAppend) {
  TempDir dir;
  std::string base = (dir / "area").string();
  { Open(base); }
  PokeU32(base + ".sqd", 124, 4);  // max_msg
  PokeU32(base + ".sqd", 12, 1);   // skip_msg: the first message is kept
  auto b = Open(base);
  uint32_t n = 0;
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(b->Append(Echo(i), &n).ok);
  EXPECT_EQ(CheckBase(base), "");
  // Room was made before each append: the first kept, then the newest.
  EXPECT_EQ(b->Numbers(), (std::vector<uint32_t>{1, 5, 6, 7}));
}

// purge: the old ones and those over the count leave the index and join the free chain, except
// what the scan has not reached and what was written here and not sent; numbers stay.
TEST(SquishBaseTest, PurgeRemovesIntoTheFreeChainAndKeepsTheProtected) {
  TempDir dir;
  std::string base = (dir / "area").string();
  {
    auto b = Open(base);
    uint32_t n = 0;
    for (int i = 1; i <= 10; ++i) {
      StoredMessage m = Echo(i);
      m.attributes = i == 2 ? kAttrLocal : i == 3 ? kAttrLocal | kAttrSent : 0;
      ASSERT_TRUE(b->Append(m, &n).ok);
    }
  }
  PurgeRule rule;
  rule.keep_max = 4;       // 1..6 are over the count
  rule.scanned_up_to = 9;  // 10 is not scanned yet
  PurgeCounts counts;
  UpkeepStatus u = PurgeBase(BaseType::kSquish, base, rule, nullptr, &counts);
  ASSERT_TRUE(u.status.ok) << u.status.reason;
  EXPECT_EQ(counts.removed, 5u);  // 1, 3, 4, 5, 6; 2 is Local and not sent
  EXPECT_EQ(counts.unsent, 1u);
  EXPECT_EQ(counts.kept, 5u);
  EXPECT_EQ(CheckBase(base), "");
  auto b = Open(base);
  EXPECT_EQ(b->Numbers(), (std::vector<uint32_t>{2, 7, 8, 9, 10}));
  StoredMessage got;
  ASSERT_TRUE(b->Read(9, &got).ok);
  StoredMessage nine = Echo(9);
  nine.attributes = 0;
  ExpectSame(got, nine);
  // The room is reused: a new message of a freed message's size goes into its frame.
  auto size = fs::file_size(base + ".sqd");
  uint32_t n = 0;
  ASSERT_TRUE(b->Append(Echo(4), &n).ok);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(fs::file_size(base + ".sqd"), size);
  EXPECT_EQ(CheckBase(base), "");
}

// --- Damage -------------------------------------------------------------------------------------

struct Damage {
  const char* name;
  std::function<void(const std::string& base)> apply;
  const char* log_id;   // logged at the first use; "" for none
  bool append_refused;  // refused, and nothing on disk changes
};

TEST(SquishBaseTest, DamagedBasesAreLoggedReadAndNotMadeWorse) {
  const Damage cases[] = {
      {"header counts more messages than the index holds",
       [](const std::string& b) { PokeU32(b + ".sqd", 4, 50); }, "msgbase.squish.damaged", true},
      {"index record points outside the file",
       [](const std::string& b) { PokeU32(b + ".sqi", 12, 999999); }, "msgbase.squish.damaged",
       true},
      {"loop: the last frame links back to the first",
       [](const std::string& b) {
         std::string d = Slurp(b + ".sqd");
         PokeU32(b + ".sqd", U32(d, 108) + 4, U32(d, 104));
       },
       "", true},
      {"loop in the free chain",
       [](const std::string& b) {
         std::string d = Slurp(b + ".sqd");
         uint32_t f = U32(d, 112);
         PokeU32(b + ".sqd", f + 4, f);
         PokeU32(b + ".sqd", 116, 0);
       },
       "msgbase.squish.free.broken", false},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string base = (dir / "area").string();
    {
      auto b = Open(base);
      uint32_t n = 0;
      for (int i = 1; i <= 5; ++i) ASSERT_TRUE(b->Append(Echo(i), &n).ok);
      ASSERT_TRUE(b->Delete(2).ok);  // a free frame
    }
    c.apply(base);
    std::string sqd = Slurp(base + ".sqd"), sqi = Slurp(base + ".sqi");
    RawLog log(dir);
    BaseStatus s;
    auto b = OpenMessageBase(BaseType::kSquish, base, &s);
    ASSERT_NE(b, nullptr) << s.reason;
    // Every message the index still reaches is read; none is lost.
    size_t read = 0;
    for (uint32_t n : b->Numbers()) {
      StoredMessage m;
      if (b->Read(n, &m).ok) {
        ++read;
        EXPECT_EQ(m.lines, Echo(static_cast<int>(n)).lines);
      }
    }
    EXPECT_GE(read, 3u);
    uint32_t n = 0;
    BaseStatus appended = b->Append(Echo(6), &n);
    EXPECT_EQ(!appended.ok, c.append_refused) << appended.reason;
    if (c.append_refused) {
      EXPECT_EQ(Slurp(base + ".sqd"), sqd);
      EXPECT_EQ(Slurp(base + ".sqi"), sqi);
    } else {
      StoredMessage m;
      ASSERT_TRUE(b->Read(n, &m).ok);
      EXPECT_EQ(m.lines, Echo(6).lines);
    }
    if (*c.log_id != '\0') {
      EXPECT_TRUE(log.Has(c.log_id));
    }
  }
}

// Truncated at every offset, or a byte flipped anywhere: opening, listing, reading and appending
// end (no crash, no hang) with a result or a reason.
TEST(SquishBaseTest, TruncatedAndFlippedBasesNeverHangOrCrash) {
  TempDir dir;
  std::string base = (dir / "area").string();
  {
    auto b = Open(base);
    uint32_t n = 0;
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(b->Append(Echo(i), &n).ok);
    ASSERT_TRUE(b->Delete(2).ok);
  }
  std::string sqd = Slurp(base + ".sqd"), sqi = Slurp(base + ".sqi");
  RawLog log(dir);
  auto exercise = [&](const std::string& d, const std::string& x) {
    Put(base + ".sqd", d);
    Put(base + ".sqi", x);
    BaseStatus s;
    auto b = OpenMessageBase(BaseType::kSquish, base, &s);
    if (b == nullptr) return;
    b->SetSyncWrites(false);
    for (uint32_t n : b->Numbers()) {
      StoredMessage m;
      b->Read(n, &m);
    }
    uint32_t n = 0;
    b->Append(Echo(4), &n);
    b.reset();
    // A pack that refuses the base leaves both files as they are.
    std::string now_d = Slurp(base + ".sqd"), now_x = Slurp(base + ".sqi");
    PackCounts counts;
    if (!PackBase(BaseType::kSquish, base, {}, &counts).status.ok) {
      EXPECT_EQ(Slurp(base + ".sqd"), now_d);
      EXPECT_EQ(Slurp(base + ".sqi"), now_x);
    }
  };
  for (size_t cut = 0; cut < sqd.size(); cut += 11) exercise(sqd.substr(0, cut), sqi);
  for (size_t cut = 0; cut < sqi.size(); ++cut) exercise(sqd, sqi.substr(0, cut));
  for (size_t at = 0; at < sqd.size(); at += 5) {
    std::string d = sqd;
    d[at] = static_cast<char>(d[at] ^ 0x5A);
    exercise(d, sqi);
  }
  for (size_t at = 0; at < sqi.size(); ++at) {
    std::string x = sqi;
    x[at] = static_cast<char>(x[at] ^ 0xA5);
    exercise(sqd, x);
  }
}

// Another program holds the Squish lock (byte 0 of the .sqd): a write waits, and goes ahead when
// the lock is given back within the wait.
TEST(SquishBaseTest, WritesWaitForTheLockOfAnotherProgram) {
  TempDir dir;
  std::string base = (dir / "area").string();
  auto b = Open(base);
  auto hold = [&](int ms) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open((base + ".sqd").c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 1;
      if (fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
      if (write(1, "", 0) < 0) _exit(1);
      usleep(static_cast<useconds_t>(ms) * 1000);
      _exit(0);
    }
    return pid;
  };
  pid_t pid = hold(300);
  usleep(100000);
  uint32_t n = 0;
  EXPECT_TRUE(b->Append(Echo(1), &n).ok);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  pid = hold(12000);
  usleep(100000);
  std::string sqd = Slurp(base + ".sqd");
  BaseStatus s = b->Append(Echo(2), &n);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.reason, "locked by another program");
  EXPECT_EQ(Slurp(base + ".sqd"), sqd);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace tv::kernel
