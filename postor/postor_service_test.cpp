/*
 * Drives PostorService through a ScriptedHost that holds the "post." variables, the body and a
 * fixed clock, then parses the written packets back. The tests check header fields, kludge lines,
 * part splitting, name picking, single-packet sharing and the failure paths. SetUp prepares a
 * valid echomail packet request, and each test changes it before building a service. The host's
 * counted serials make MSGID values predictable. Several tests reuse one host across postings, so
 * they change post.Name to keep each output file apart.
 */
#include "postor/postor_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "postor/postor_codes.h"
#include "postor/testing_host.h"
#include "tests/postor_packet_reader.h"
#include "tests/support/harness.h"

namespace tv::postor {
namespace {

namespace fs = std::filesystem;
using tv::test::FilesIn;

std::vector<std::string> Lines(int n, size_t width) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string line = "line " + std::to_string(i + 1);
    line.resize(width, '.');
    lines.push_back(line);
  }
  return lines;
}

class PostorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Output goes to a subfolder the service itself has to create.
    out = dir.path() / "out";
    host.Set("post.Format", "Packet");
    host.Set("post.Name", "news.pkt");
    host.Set("post.PathName", out.string());
    host.Set("post.Area.Tag", "FIDO.TEST");
    host.Set("post.Area.Type", "Echomail");
    host.Set("post.Msg.From", "2:5020/100,Sysop");
    host.Set("post.Msg.To", "2:5020/1,All");
    host.Set("post.Msg.Subj", "Weekly news");
    host.Set("post.pkt.From", "2:5020/100");
    host.Set("post.pkt.To", "2:5020/1");
    host.Set("post.Flag", "posted.flg");
    host.SetBody({"Hello, All!", "", "Nothing new this week."});
  }

  // Parses a written file; callers check ok before trusting the other fields.
  test::ReadPacket ReadBack(const std::string& name = "news.pkt") {
    return test::ParsePacket(test::ReadFile(out / name));
  }

  test::TempDir dir;
  fs::path out;
  ScriptedHost host;
};

TEST(MaxMessageSizeTest, DefaultAndBounds) {
  struct Case {
    const char* text;
    int32_t value;
    int32_t want;
  };
  // Blank text gives the default whatever the value is. Other text uses the value clamped to
  // 1024..32768, so "lots", read as 0, and "-5" both give the lower bound.
  const Case cases[] = {
      {"", 0, 16384},    {"  ", 0, 16384},     {"500", 500, 1024},      {"100000", 100000, 32768},
      {"0", 0, 1024},    {"1024", 1024, 1024}, {"32768", 32768, 32768}, {"2000", 2000, 2000},
      {"lots", 0, 1024}, {"-5", -5, 1024}};
  for (const Case& c : cases) EXPECT_EQ(MaxMessageSize(c.text, c.value), c.want) << c.text;
}

TEST_F(PostorServiceTest, PacketHeaderFieldsReadBack) {
  host.Set("post.pkt.From", "2:5020/100.7");
  host.Set("post.pkt.To", "3:712/1.2");
  // The password is stored upper-cased and padded with NUL bytes to eight bytes.
  host.Set("post.pkt.Password", "abc");
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p = ReadBack();
  ASSERT_TRUE(p.ok) << p.error;
  const test::ReadPacketHeader& h = p.header;
  EXPECT_EQ(h.orig_node, 100u);
  EXPECT_EQ(h.dest_node, 1u);
  EXPECT_EQ(h.year, 2026u);
  EXPECT_EQ(h.month, 11u);
  EXPECT_EQ(h.day, 13u);
  EXPECT_EQ(h.hour, 18u);
  EXPECT_EQ(h.minute, 58u);
  EXPECT_EQ(h.second, 36u);
  EXPECT_EQ(h.baud, 0u);
  EXPECT_EQ(h.type, 2u);
  EXPECT_EQ(h.orig_net, 5020u);
  EXPECT_EQ(h.dest_net, 712u);
  EXPECT_EQ(h.product_low, 0u);
  EXPECT_EQ(h.rev_major, 0u);
  EXPECT_EQ(h.password, std::string("ABC\0\0\0\0\0", 8));
  EXPECT_EQ(h.qorig_zone, 2u);
  EXPECT_EQ(h.qdest_zone, 3u);
  EXPECT_EQ(h.aux_net, 0u);
  // The copy field holds cw with its two bytes swapped, so 0x0001 reads back as 0x0100.
  EXPECT_EQ(h.cw_copy, 0x0100u);
  EXPECT_EQ(h.product_high, 0u);
  EXPECT_EQ(h.rev_minor, 0u);
  EXPECT_EQ(h.cw, 0x0001u);
  EXPECT_EQ(h.orig_zone, 2u);
  EXPECT_EQ(h.dest_zone, 3u);
  EXPECT_EQ(h.orig_point, 7u);
  EXPECT_EQ(h.dest_point, 2u);
  EXPECT_EQ(h.product_data, 0u);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_TRUE(p.terminated);
  EXPECT_EQ(p.trailing, 0u);

  const test::ReadMessage& m = p.messages[0];
  // The first message follows the 58-byte packet header directly.
  EXPECT_EQ(m.offset, 58u);
  EXPECT_EQ(m.type, 2u);
  EXPECT_EQ(m.orig_node, 100u);
  EXPECT_EQ(m.dest_node, 1u);
  EXPECT_EQ(m.orig_net, 5020u);
  EXPECT_EQ(m.dest_net, 5020u);
  EXPECT_EQ(m.attr, 0u);
  EXPECT_EQ(m.cost, 0u);
  EXPECT_EQ(m.date, "13 Dec 26  18:58:36");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.from, "Sysop");
  EXPECT_EQ(m.subject, "Weekly news");
  // An echomail body starts with AREA, then MSGID with the origin in four-part form and
  // ScriptedHost's first serial (0x6a000000 + 1), then PID from ProgramVersion, and then the body
  // lines unchanged.
  std::vector<std::string> want = {"AREA:FIDO.TEST",
                                   "\x01MSGID: 2:5020/100.0 6A000001",
                                   "\x01PID: trelvane 0.14.2",
                                   "Hello, All!",
                                   "",
                                   "Nothing new this week."};
  EXPECT_EQ(m.lines, want);
  // The flag reaches the host upper-cased.
  EXPECT_EQ(host.flags, (std::vector<std::string>{"POSTED.FLG"}));
  // Only the finished packet is left in the folder.
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"news.pkt"}));
}

TEST_F(PostorServiceTest, PasswordForms) {
  struct Case {
    const char* given;
    std::string stored;
  };
  // Long passwords are cut to eight bytes and blanks around a password are trimmed. An empty
  // password leaves all eight bytes NUL.
  const Case cases[] = {{"abc", std::string("ABC\0\0\0\0\0", 8)},
                        {"longpassword", "LONGPASS"},
                        {"", std::string(8, '\0')},
                        {"  pw  ", std::string("PW\0\0\0\0\0\0", 8)},
                        {"\xE0\xA0z", std::string("\x90\x80Z\0\0\0\0\0", 8)}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a fresh name because the host, and so the output folder, is shared across
    // cases.
    std::string name = "p" + std::to_string(++n) + ".pkt";
    host.Set("post.Name", name);
    host.Set("post.pkt.Password", c.given);
    PostorService service(host, 16384);
    ASSERT_EQ(service.Post(), kResultWritten);
    EXPECT_EQ(ReadBack(name).header.password, c.stored) << c.given;
  }
}

TEST_F(PostorServiceTest, LongBodyIsCutIntoPartsWithTheirOwnSerials) {
  host.SetBody(Lines(100, 20));
  // The body is 100 lines of 21 packed bytes against a 1024-byte limit. A part takes lines until
  // its total first passes 1024, which happens at the 49th line (1029 bytes), giving parts of 49,
  // 49 and 2 lines.
  PostorService service(host, 1024);
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p = ReadBack();
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.messages.size(), 3u);
  const size_t want_body[] = {49, 49, 2};
  std::vector<std::string> serials;
  int next_line = 1;
  for (size_t i = 0; i < 3; ++i) {
    const auto& lines = p.messages[i].lines;
    // Every part repeats the three header lines AREA, MSGID and PID before its own share of body
    // lines.
    ASSERT_EQ(lines.size(), 3 + want_body[i]) << "part " << i + 1;
    EXPECT_EQ(lines[0], "AREA:FIDO.TEST");
    ASSERT_EQ(lines[1].rfind("\x01MSGID: 2:5020/100.0 ", 0), 0u);
    serials.push_back(lines[1].substr(lines[1].rfind(' ') + 1));
    EXPECT_EQ(lines[3].rfind("line " + std::to_string(next_line), 0), 0u);
    next_line += static_cast<int>(want_body[i]);
  }
  // A new serial is drawn for each part, not once per posting.
  EXPECT_EQ(host.serials, 3u);
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_NE(serials[1], serials[2]);
}

TEST_F(PostorServiceTest, PartBoundaries) {
  struct Case {
    int lines;
    std::vector<size_t> parts;  // body lines per part
  };
  // 49 lines of 21 bytes pass 1024 exactly with the last line: no part without text follows.
  const Case cases[] = {{0, {0}}, {1, {1}}, {48, {48}}, {49, {49}}, {50, {49, 1}}, {98, {49, 49}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    host.SetBody(Lines(c.lines, 20));
    host.Set("post.Name", "b" + std::to_string(c.lines) + ".pkt");
    PostorService service(host, 1024);
    ASSERT_EQ(service.Post(), kResultWritten);
    test::ReadPacket p = ReadBack("b" + std::to_string(c.lines) + ".pkt");
    ASSERT_TRUE(p.ok) << p.error;
    std::vector<size_t> got;
    for (const auto& m : p.messages) got.push_back(m.lines.size() - 3);
    EXPECT_EQ(got, c.parts);
  }
}

TEST_F(PostorServiceTest, NetmailFromAPoint) {
  // Netmail from a point gets INTL with both node addresses without their points, FMPT with the
  // sender's point, and a MSGID that carries the point. There is no TOPT because the receiver is
  // not a point.
  host.Set("post.Area.Type", "Netmail");
  host.Set("post.Msg.From", "2:5020/100.7,Point Seven");
  host.Set("post.Msg.To", "2:5020/1,Boss");
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p = ReadBack();
  ASSERT_TRUE(p.ok) << p.error;
  const auto& lines = p.messages.at(0).lines;
  std::vector<std::string> want = {"\x01INTL 2:5020/1 2:5020/100",
                                   "\x01"
                                   "FMPT 7",
                                   "\x01MSGID: 2:5020/100.7 6A000001", "\x01PID: trelvane 0.14.2",
                                   "Hello, All!"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), want);
  for (const std::string& l : lines) EXPECT_EQ(l.find("TOPT"), std::string::npos);

  // The same service posts again under a new name, this time to a point receiver, so TOPT appears
  // and the MSGID origin point is 0.
  host.Set("post.Name", "topt.pkt");
  host.Set("post.Msg.From", "2:5020/100,Sysop");
  host.Set("post.Msg.To", "2:5020/1.3,Point Three");
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p2 = ReadBack("topt.pkt");
  const auto& l2 = p2.messages.at(0).lines;
  EXPECT_EQ(l2[0], "\x01INTL 2:5020/1 2:5020/100");
  EXPECT_EQ(l2[1], "\x01TOPT 3");
  EXPECT_EQ(l2[2].rfind("\x01MSGID: 2:5020/100.0 ", 0), 0u);
}

TEST_F(PostorServiceTest, EchomailHasNoNetmailKludges) {
  // Point addresses on both sides still add no INTL, FMPT or TOPT to echomail.
  host.Set("post.Msg.From", "2:5020/100.7,Sysop");
  host.Set("post.Msg.To", "2:5020/1.3,All");
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p = ReadBack();
  const auto& lines = p.messages.at(0).lines;
  EXPECT_EQ(lines[0], "AREA:FIDO.TEST");
  for (const std::string& l : lines)
    for (const char* k : {"INTL", "FMPT", "TOPT"}) EXPECT_EQ(l.find(k), std::string::npos) << l;
}

TEST_F(PostorServiceTest, OriginAddressMacroInAnyCase) {
  // The macro is matched in any case and replaced even where two occurrences touch. A split or
  // shortened spelling stays as written.
  host.SetBody({"Reach me at @OriginAddr or @ORIGINADDR.", "@originaddr@originAddr",
                "@origin addr stays", "@originad"});
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p = ReadBack();
  const auto& lines = p.messages.at(0).lines;
  // The message has three header lines plus the four body lines.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "Reach me at 2:5020/100.0 or 2:5020/100.0.");
  EXPECT_EQ(lines[4], "2:5020/100.02:5020/100.0");
  EXPECT_EQ(lines[5], "@origin addr stays");
  EXPECT_EQ(lines[6], "@originad");
}

TEST_F(PostorServiceTest, NulBytesBecomeBlanksAndLongTextsAreCut) {
  // Each NUL byte becomes a blank, so a line of 255 NULs reads back as 255 blanks. The subject is
  // cut to 71 bytes and the receiver's name to 35.
  host.SetBody({std::string(255, '\0'), std::string("a\0b", 3)});
  host.Set("post.Msg.Subj", std::string("sub\0ject", 8) + std::string(100, 'x'));
  host.Set("post.Msg.To", "2:5020/1," + std::string(40, 'T'));
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  test::ReadPacket p = ReadBack();
  ASSERT_TRUE(p.ok) << p.error;
  const auto& m = p.messages.at(0);
  EXPECT_EQ(m.lines[3], std::string(255, ' '));
  EXPECT_EQ(m.lines[4], "a b");
  EXPECT_EQ(m.subject, ("sub ject" + std::string(100, 'x')).substr(0, 71));
  EXPECT_EQ(m.to, std::string(35, 'T'));
}

TEST_F(PostorServiceTest, TwoSinglePacketPostingsShareOnePacket) {
  host.Set("post.pkt.SinglePacket", "Yes");
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  // While a shared packet is open the new name goes unused, and the posting joins news.pkt.
  host.Set("post.Name", "other.pkt");  // a later posting joins the open packet
  host.Set("post.Msg.Subj", "Second");
  ASSERT_EQ(service.Post(), kResultWritten);
  EXPECT_EQ(service.shared_count(), 2);
  // Nothing under a final name before shut-down.
  for (const std::string& f : FilesIn(out)) EXPECT_EQ(f[0], '.') << f;
  // Shutdown adds the terminator and renames the temporary file, so news.pkt is the only file
  // left.
  service.Shutdown();
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"news.pkt"}));
  test::ReadPacket p = ReadBack();
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[1].subject, "Second");
  EXPECT_TRUE(p.terminated);
  EXPECT_EQ(p.trailing, 0u);
  EXPECT_TRUE(host.Logged("postor.shared.closed"));
}

TEST_F(PostorServiceTest, AnUnfinishedSharedPacketNeverGetsItsName) {
  host.Set("post.pkt.SinglePacket", "Yes");
  {
    PostorService service(host, 16384);
    ASSERT_EQ(service.Post(), kResultWritten);
  }  // destroyed without shut-down
  // The destructor removed the temporary file, so not even a dot-named file remains.
  EXPECT_TRUE(FilesIn(out).empty());
}

TEST_F(PostorServiceTest, OwnPacketDoesNotTakeTheSharedPacketsName) {
  host.Set("post.pkt.SinglePacket", "Yes");
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  host.Set("post.pkt.SinglePacket", "No");
  int n = 0;
  // The first candidate is the template news.pkt. It is not on disk yet, but it is the shared
  // packet's final name, so it is skipped. The second call gives next.pkt.
  host.unique = [&n](const std::string& t) { return n++ == 0 ? t : "next.pkt"; };
  ASSERT_EQ(service.Post(), kResultWritten);
  service.Shutdown();
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"news.pkt", "next.pkt"}));
  EXPECT_EQ(ReadBack("news.pkt").messages.size(), 1u);
  EXPECT_EQ(ReadBack("next.pkt").messages.size(), 1u);
}

TEST_F(PostorServiceTest, NoFreeNameAfter1023Tries) {
  // news.pkt already exists and the host answers the template every time, so every one of the 1023
  // candidates is taken and the existing file is left as it was.
  test::WriteFile(out / "news.pkt", "taken");
  PostorService service(host, 16384);
  EXPECT_EQ(service.Post(), kResultNoFreeName);
  EXPECT_EQ(host.unique_calls, 1023);
  EXPECT_EQ(host.flags.size(), 1u);  // handed on all the same
  EXPECT_TRUE(host.Logged("postor.no.free.name"));
  EXPECT_EQ(test::ReadFile(out / "news.pkt"), "taken");
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"news.pkt"}));

  // The 1023rd candidate is still taken.
  host.unique_calls = 0;
  // unique_calls is raised before the script runs, so the 1023rd call, the last try, is the one
  // that returns free.pkt.
  host.unique = [&](const std::string& t) { return host.unique_calls == 1023 ? "free.pkt" : t; };
  EXPECT_EQ(service.Post(), kResultWritten);
  EXPECT_TRUE(fs::exists(out / "free.pkt"));
}

TEST_F(PostorServiceTest, InvalidRequestsWriteNothingAndHandNoFlag) {
  for (auto [var, value] :
       std::vector<std::pair<std::string, std::string>>{{"post.Format", ""},
                                                        {"post.Format", "X"},
                                                        {"post.Area.Type", ""},
                                                        {"post.Area.Type", "Q"},
                                                        {"post.pkt.To", "somewhere"}}) {
    // Each case gets a fresh host that differs from the base setup only in the variable set last.
    // The single log line and the empty flag list therefore come from that variable alone.
    ScriptedHost h;
    h.Set("post.Format", "Packet");
    h.Set("post.Name", "x.pkt");
    h.Set("post.PathName", out.string());
    h.Set("post.Area.Type", "Echo");
    h.Set("post.pkt.To", "2:5020/1");
    h.Set(var, value);
    PostorService service(h, 16384);
    EXPECT_EQ(service.Post(), kResultInvalid) << var << "=" << value;
    EXPECT_TRUE(h.flags.empty());
    EXPECT_EQ(h.unique_calls, 0);
    EXPECT_EQ(h.logs.size(), 1u);
    EXPECT_FALSE(fs::exists(out / "x.pkt"));
  }
}

TEST_F(PostorServiceTest, OutputFolderThatCannotBeMade) {
  // The output folder would have to be made below a plain file, which cannot succeed.
  test::WriteFile(dir.path() / "plainfile", "x");
  host.Set("post.PathName", (dir.path() / "plainfile" / "out").string());
  for (const char* format : {"Packet", "Text"}) {
    host.Set("post.Format", format);
    // The flags are cleared so each format's single flag is counted on its own.
    host.flags.clear();
    PostorService service(host, 16384);
    EXPECT_EQ(service.Post(), kResultCantCreate) << format;
    EXPECT_TRUE(host.Logged("postor.cant.make.dir"));
    EXPECT_TRUE(host.Logged("error.cant.create"));
    EXPECT_EQ(host.flags.size(), 1u);
  }
}

TEST_F(PostorServiceTest, WriteErrorLeavesNoPacket) {
  // A file size limit makes the write fail half-way (EFBIG) as a full disk would.
  struct sigaction ignore {
  }, old{};
  // SIGXFSZ is ignored so that passing the file size limit makes the write fail with EFBIG rather
  // than ending the test process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);

  // 20000 lines of 60 bytes, over a megabyte, cannot fit under the 100000-byte limit, while the
  // small message can.
  host.SetBody(Lines(20000, 60));
  PostorService service(host, 16384);
  int32_t own = service.Post();
  host.Set("post.pkt.SinglePacket", "Yes");
  host.Set("post.Name", "shared.pkt");
  host.SetBody({"small message"});
  int32_t first_shared = service.Post();
  host.SetBody(Lines(20000, 60));
  int32_t big_shared = service.Post();
  service.Shutdown();

  // The limit and the handler are restored before any assertion, because a failed ASSERT returns
  // early.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(own, kResultCantCreate);
  EXPECT_EQ(first_shared, kResultWritten);
  EXPECT_EQ(big_shared, kResultCantCreate);
  EXPECT_TRUE(host.Logged("postor.write.failed"));
  // The failed packet is gone; the shared packet keeps its first message only.
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"shared.pkt"}));
  test::ReadPacket p = ReadBack("shared.pkt");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.messages.size(), 1u);
  // The shared packet still parses and holds only the small first message.
  EXPECT_EQ(p.messages[0].lines.back(), "small message");
}

TEST_F(PostorServiceTest, TextPostingAppendsCrLfLines) {
  host.Set("post.Format", "Text");
  host.Set("post.Name", "note.txt");
  // A text posting writes the body bytes unchanged, each line followed by CR LF, with no header
  // lines.
  host.SetBody({"first", "", std::string("\xAF\xE0\xA8\xA2\xA5\xE2", 6)});
  PostorService service(host, 16384);
  ASSERT_EQ(service.Post(), kResultWritten);
  EXPECT_EQ(test::ReadFile(out / "note.txt"), "first\r\n\r\n\xAF\xE0\xA8\xA2\xA5\xE2\r\n");
  EXPECT_EQ(host.flags.size(), 1u);
}

}  // namespace
}  // namespace tv::postor
