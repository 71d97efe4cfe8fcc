/*
 * Checks ReadPostingRequest against a ScriptedHost that the fixture fills with a valid echomail
 * packet request. The host records each variable name it is asked for in `reads`, so the tests can
 * check both the reading order and the variable at which reading stopped. Further tests cover
 * format and area-type letters, splitting an address from its name, which address texts are
 * accepted, and how each text value is trimmed or upper-cased.
 */
#include "postor/posting_request.h"

#include <gtest/gtest.h>

#include "postor/testing_host.h"
#include "tests/support/harness.h"

namespace tv::postor {
namespace {

class PostingRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Set("post.Format", "Packet");
    host.Set("post.Name", "out.pkt");
    // The "out" folder does not exist yet, so reading the request must create it.
    host.Set("post.PathName", (dir.path() / "out").string());
    host.Set("post.Area.Tag", "FIDO.TEST");
    host.Set("post.Area.Type", "Echomail");
    host.Set("post.Msg.From", "2:5020/100,Sysop");
    host.Set("post.Msg.To", "2:5020/1,All");
    host.Set("post.pkt.From", "2:5020/100");
    host.Set("post.pkt.To", "2:5020/1");
  }
  test::TempDir dir;
  ScriptedHost host;
  PostingRequest request;
  RequestError error;
};

TEST_F(PostingRequestTest, ReadsTheVariablesInTableOrderWithDataFirst) {
  ASSERT_TRUE(ReadPostingRequest(host, &request, &error));
  // The full order, post.Data included, proves that a valid request reads every variable exactly
  // once.
  std::vector<std::string> want = {
      "post.Data",      "post.Format",       "post.Name",   "post.PathName",        "post.Area.Tag",
      "post.Area.Type", "post.Msg.From",     "post.Msg.To", "post.Msg.Subj",        "post.pkt.From",
      "post.pkt.To",    "post.pkt.Password", "post.Flag",   "post.pkt.SinglePacket"};
  EXPECT_EQ(host.reads, want);
  EXPECT_EQ(request.directory, (dir.path() / "out").string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out"));
}

TEST_F(PostingRequestTest, FormatAndAreaTypeLetters) {
  struct Case {
    const char* format;
    const char* area_type;
    bool ok;
    OutputKind kind;
    AreaKind area;
    // The variable at which reading ended: the last one for a valid request, otherwise the refused
    // one.
    const char* last_read;  // the reading stops at the first error
  };
  const Case cases[] = {
      {"text", "e", true, OutputKind::kText, AreaKind::kEchomail, "post.pkt.SinglePacket"},
      {" File ", "Netmail", true, OutputKind::kText, AreaKind::kNetmail, "post.pkt.SinglePacket"},
      {"packet", "ECHO", true, OutputKind::kPacket, AreaKind::kEchomail, "post.pkt.SinglePacket"},
      {"X", "Echo", false, OutputKind::kText, AreaKind::kEchomail, "post.Format"},
      {"", "Echo", false, OutputKind::kText, AreaKind::kEchomail, "post.Format"},
      {"   ", "Echo", false, OutputKind::kText, AreaKind::kEchomail, "post.Format"},
      {"Packet", "", false, OutputKind::kText, AreaKind::kEchomail, "post.Area.Type"},
      {"Packet", "Local", false, OutputKind::kText, AreaKind::kEchomail, "post.Area.Type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + "/" + c.area_type);
    // The fixture and `request` are reused across cases, so only the recorded reads are reset each
    // time.
    host.reads.clear();
    host.Set("post.Format", c.format);
    host.Set("post.Area.Type", c.area_type);
    bool ok = ReadPostingRequest(host, &request, &error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(host.reads.back(), c.last_read);
    if (ok) {
      EXPECT_EQ(request.kind, c.kind);
      EXPECT_EQ(request.area, c.area);
    } else {
      // The expected log identifier depends on which of the two variables stopped the reading.
      EXPECT_EQ(error.log_id, host.reads.back() == std::string("post.Format")
                                  ? "postor.bad.format"
                                  : "postor.bad.area.type");
    }
  }
}

TEST(SplitAddressAndNameTest, SplitsAtTheFirstComma) {
  struct Case {
    const char* text;
    const char* address;
    const char* name;
  };
  const Case cases[] = {
      {"2:5020/1.2,John", "2:5020/1.2", "John"},
      {"2:5020/1, John", "2:5020/1", " John"},
      {"  2:5020/1,John Smith, jr", "2:5020/1", "John Smith, jr"},
      {"2:5020/1", "2:5020/1", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    AddressAndName got = SplitAddressAndName(c.text);
    EXPECT_EQ(got.address, c.address) << c.text;
    EXPECT_EQ(got.name, c.name) << c.text;
  }
}

TEST(IsFtnAddressTextTest, AcceptsOnlyFullAddresses) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2:5020/100", true},
      {"2:5020/100.7", true},
      {" 2:5020/100.1@fidonet ", true},
      {"2:5020/100 extra", true},
      {"", true},
      {"5020/100", false},
      {"not an address", false},
      {"2:5020", false},
      {"2:50x0/1", false},
      {"2:5020/1.2.3", false},
      {"2:70000/1", false},
      {"?:?/?.?", false},
      {"2:/1", false},
      {"@fidonet", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFtnAddressText(c.text), c.ok) << c.text;
}

TEST_F(PostingRequestTest, AddressesAndTheirErrors) {
  host.Set("post.Msg.From", "2:5020/100.7@fidonet,Sysop");
  // Blanks around the address and the domain after '@' are dropped before parsing.
  host.Set("post.pkt.To", " 2:5020/1.0@fidonet ");
  ASSERT_TRUE(ReadPostingRequest(host, &request, &error));
  EXPECT_EQ(request.from_addr, (FtnAddress{2, 5020, 100, 7}));
  EXPECT_EQ(request.from_name, "Sysop");
  EXPECT_EQ(request.pkt_to, (FtnAddress{2, 5020, 1, 0}));

  host.reads.clear();
  host.Set("post.Msg.To", "nowhere,All");
  EXPECT_FALSE(ReadPostingRequest(host, &request, &error));
  EXPECT_EQ(error.log_id, "postor.bad.address");
  // The arguments are the variable name and the address text after the split, without the name
  // part.
  EXPECT_EQ(error.args, (std::vector<std::string>{"post.Msg.To", "nowhere"}));
  // Reading stops at post.Msg.To, so none of the packet variables after it are read.
  EXPECT_EQ(host.reads.back(), "post.Msg.To");

  // A text posting does not use the addresses: nothing to refuse.
  host.Set("post.Format", "Text");
  // post.Msg.To still holds "nowhere"; with a text format the address is not checked.
  EXPECT_TRUE(ReadPostingRequest(host, &request, &error));
}

TEST_F(PostingRequestTest, TextTreatments) {
  host.Set("post.Msg.Subj", "  keep my blanks  ");
  host.Set("post.pkt.Password", " secret ");
  host.Set("post.Flag", " done.flg ");
  host.Set("post.Name", "  news.pkt  ");
  // "Yes" is read as true through the host's VarGetBool.
  host.Set("post.pkt.SinglePacket", "Yes");
  ASSERT_TRUE(ReadPostingRequest(host, &request, &error));
  EXPECT_EQ(request.subject, "  keep my blanks  ");
  EXPECT_EQ(request.password, "SECRET");
  EXPECT_EQ(request.flag, "DONE.FLG");
  EXPECT_EQ(request.name, "news.pkt");
  EXPECT_TRUE(request.single_packet);
}

}  // namespace
}  // namespace tv::postor
