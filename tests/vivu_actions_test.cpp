// vivu actions end to end through `trelvane filter`: kill, names, line actions, area and address
// actions with their kludges.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/vivu_support.h"

namespace tv::test {
namespace {

using Lines = std::vector<std::string>;

// Runs `actions` (one "Actions" value per item) of a block matching every message on `message`
// in an echomail area FIDO.TEST or in the netmail area.
FilterResult RunActions(const Lines& actions, const TestMessage& message, bool netmail = false,
                        const std::string& extra_keys = "") {
  // The extra_keys text is spliced in between the Subjects key and the first Actions line, so each
  // key it holds must be indented and end with its own newline.
  std::string block = "Block R\n  Subjects *\n" + extra_keys;
  // Each action goes in double quotes, so trailing blanks and letter case reach vivu unchanged;
  // the "KILL " case below depends on that.
  for (const std::string& a : actions) block += "  Actions \"" + a + "\"\n";
  block += "End\n";
  // Both areas list block R, so the same block text serves either run; only the area named in
  // Filter decides echomail or netmail.
  VivuNode node(AreaConfig("FIDO.TEST", {"R"}) + AreaConfig("MAIL", {"R"}, true) + block);
  return node.Filter(netmail ? "MAIL" : "FIDO.TEST", message);
}

// Only the body is set; the expectations below show the other defaults: From "Ivan Petrov", To
// "All", Subject "Hello", FromAddr 2:5020/100.0 and ToAddr 2:5020/200.0.
TestMessage Body(Lines body) {
  TestMessage m;
  m.body = std::move(body);
  return m;
}

TEST(VivuActions, KillAndUnrecognizedLines) {
  // Only the bare "kill" counts as Kill; a trailing blank ("KILL ") or an extra word ("Kill it")
  // makes the line unrecognized, giving two such entries.
  FilterResult r = RunActions({"kill", "KILL ", "Kill it", "SetSubj After"}, Body({"x"}));
  ASSERT_TRUE(r.parsed) << r.run.console;
  // The message ends up killed even though a later action still changes it.
  EXPECT_EQ(r.message.status, "killed");
  EXPECT_EQ(r.run.Count("vivu.do.Kill"), 1);
  EXPECT_EQ(r.run.Count("vivu.unrecognized.action"), 2);
  // The expected arguments are those of the first unrecognized line, so the trailing blank must
  // survive the log.
  EXPECT_EQ(r.Args("vivu.unrecognized.action"), Lines{"KILL "});
  EXPECT_EQ(r.message.headers["Subject"], "After");  // later actions still run
  EXPECT_TRUE(r.run.Has("vivu.do.Set.Subject"));
}

TEST(VivuActions, NamesAndSubject) {
  // The actions run in order over the live message: in the first case SETFROM @toname makes From
  // "All", and SETTO @fromname then reads that new From, so To is "All" rather than "Ivan Petrov".
  struct Case {
    const char* name;
    Lines actions;
    const char* from;
    const char* to;
    const char* subject;
  } cases[] = {
      {"expansion sees the current message",
       {"SETFROM @toname", "SETTO @fromname"},
       "All",
       "All",
       "Hello"},
      {"swap", {"SWAPNAME"}, "All", "Ivan Petrov", "Hello"},
      {"empty parameter", {"SETFROM "}, "", "All", "Hello"},
      {"SETSUBJ", {"SETSUBJ Mixed Case"}, "Ivan Petrov", "All", "Mixed Case"},
      {"SETSUBJECT", {"setsubject Mixed Case"}, "Ivan Petrov", "All", "Mixed Case"},
      {"macros",
       {"SETSUBJ @subject from @fromaddress in @area"},
       "Ivan Petrov",
       "All",
       "Hello from 2:5020/100.0 in FIDO.TEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh node and message, so no case sees another's changes.
    FilterResult r = RunActions(c.actions, Body({"x"}));
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(r.message.headers["From"], c.from);
    EXPECT_EQ(r.message.headers["To"], c.to);
    EXPECT_EQ(r.message.headers["Subject"], c.subject);
  }
}

TEST(VivuActions, LineActions) {
  // KILLSTRING matches in any case and drops all three SEEN-BY lines; KILLSTRINGCASE keeps
  // "seen-by: 2/2". The logged parameter is "SEEN-BY*" in both cases, even when written in lower
  // case.
  const Lines seen = {"Text", "SEEN-BY: 1/1", "seen-by: 2/2", "SEEN-BY: 3/3", K("PATH: 1/1")};
  // MAKEECHOMAIL removes the INTL, fmpt, TOPT and both Via/VIA lines whatever their case, and
  // keeps the MSGID and the text.
  const Lines netmail_kludges = {
      K("INTL 2:5020/1 2:5020/2"), K("fmpt 3"), K("TOPT 4"), K("Via 2:5020/1"), K("VIA x"),
      K("MSGID: 2:5020/1 1234"),   "Text"};
  // INVALIDATE turns "---" into "-+-", " * Origin" into " + Origin" and "SEEN-BY" into "SEEN+BY";
  // only the WITHKLUDGES form also rewrites the MSGID line, to "@MSGID: 1".
  const Lines tear = {K("MSGID: 1"), "", "--- tear", " * Origin: x", "SEEN-BY: 1/1"};
  struct Case {
    const char* name;
    Lines actions;
    Lines body;
    Lines want;
    const char* log_id;
    const char* detail;
  } cases[] = {
      {"killstring any case",
       {"KILLSTRING seen-by*"},
       seen,
       {"Text", K("PATH: 1/1")},
       "vivu.do.Kill.Strings",
       "SEEN-BY*"},
      {"killstringcase",
       {"KILLSTRINGCASE SEEN-BY*"},
       seen,
       {"Text", "seen-by: 2/2", K("PATH: 1/1")},
       "vivu.do.Kill.Strings",
       "SEEN-BY*"},
      {"killstring everything", {"KILLSTRING *"}, seen, {}, "vivu.do.Kill.Strings", "*"},
      {"makeechomail",
       {"MAKEECHOMAIL"},
       netmail_kludges,
       {K("MSGID: 2:5020/1 1234"), "Text"},
       "vivu.do.Make.Echomail",
       ""},
      {"invalidate",
       {"INVALIDATE"},
       tear,
       {K("MSGID: 1"), "", "-+- tear", " + Origin: x", "SEEN+BY: 1/1"},
       "vivu.do.Invalidate",
       ""},
      {"invalidate with kludges",
       {"INVALIDATEWITHKLUDGES"},
       tear,
       {"@MSGID: 1", "", "-+- tear", " + Origin: x", "SEEN+BY: 1/1"},
       "vivu.do.Invalidate.With.Kludges",
       ""},
      {"display changes nothing",
       {"DISPLAY @subject"},
       {"a"},
       {"a"},
       "vivu.do.Display",
       "@subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterResult r = RunActions(c.actions, Body(c.body));
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(r.message.body, c.want);
    // Every checked log entry carries eight arguments, with the action's parameter at index 7.
    // That parameter is empty for actions that take none, and DISPLAY logs it unexpanded
    // ("@subject").
    ASSERT_EQ(r.Args(c.log_id).size(), 8u);
    EXPECT_EQ(r.Args(c.log_id)[7], c.detail);
  }
}

TEST(VivuActions, MoveAndCopy) {
  struct Case {
    const char* name;
    const char* action;
    Lines body;
    Lines want_body;
    const char* detail;
  } cases[] = {
      {"move replaces the area line",
       "MOVE fido.junk",
       {"AREA:FIDO.TEST", "text"},
       {"AREA:FIDO.JUNK", "text"},
       "FIDO.JUNK"},
      {"move inserts an area line",
       "MOVE fido.junk",
       {"text"},
       {"AREA:FIDO.JUNK", "text"},
       "FIDO.JUNK"},
      {"move keeps blanks", "MOVE  junk ", {"text"}, {"AREA: JUNK ", "text"}, " JUNK "},
      {"move expands macros", "MOVE @area.old", {}, {"AREA:FIDO.TEST.OLD"}, "FIDO.TEST.OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterResult r = RunActions({c.action}, Body(c.body));
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(r.message.body, c.want_body);
    // at(7) makes a short argument list fail the test instead of reading past the vector.
    EXPECT_EQ(r.Args("vivu.do.Move").at(7), c.detail);
  }

  // The first COPY has blanks around its name, which come out trimmed as "FIDO.COPY". MOVE, by
  // contrast, keeps them (" JUNK ").
  FilterResult r = RunActions({"COPY  fido.copy ", "COPY @area"}, Body({"AREA:FIDO.TEST", "text"}));
  ASSERT_TRUE(r.parsed) << r.run.console;
  // COPY leaves the original untouched; each COPY adds one new message, and it keeps the sender's
  // name and address.
  EXPECT_EQ(r.message.status, "unchanged");
  EXPECT_EQ(r.message.body, (Lines{"AREA:FIDO.TEST", "text"}));
  ASSERT_EQ(r.added.size(), 2u);
  EXPECT_EQ(r.added[0].headers["Area"], "FIDO.COPY");
  EXPECT_EQ(r.added[0].headers["From"], "Ivan Petrov");
  EXPECT_EQ(r.added[0].headers["FromAddr"], "2:5020/100.0");
  // The copy's own area line is rewritten to the target area, while the original keeps
  // "AREA:FIDO.TEST".
  EXPECT_EQ(r.added[0].body, (Lines{"AREA:FIDO.COPY", "text"}));
  EXPECT_EQ(r.added[1].headers["Area"], "@AREA");  // COPY takes its parameter literally
  // The arguments are those of the first COPY entry.
  EXPECT_EQ(r.Args("vivu.do.Copy").at(7), "FIDO.COPY");
}

bool IsSerial(const std::string& s) {
  // A serial is exactly eight hex digits, in either case; for example "0000abcd" passes.
  if (s.size() != 8) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The MSGID line "\x01MSGID: ADDRESS SERIAL": answers the address and checks the serial.
std::string MsgidAddress(const std::string& line) {
  const std::string prefix = K("MSGID: ");
  // rfind with position 0 acts as a starts-with test. The error texts can never equal an address,
  // so a mismatch prints the offending line.
  if (line.rfind(prefix, 0) != 0) return "not a MSGID line: " + line;
  // The last blank separates the address from the serial: in "...MSGID: 2:5020/7.0 0000abcd" the
  // address is "2:5020/7.0".
  size_t blank = line.rfind(' ');
  if (!IsSerial(line.substr(blank + 1))) return "bad serial: " + line;
  return line.substr(prefix.size(), blank - prefix.size());
}

TEST(VivuActions, AddressKludges) {
  struct Case {
    const char* name;
    Lines actions;
    bool netmail;
    Lines body;
    // The cases show SETFROMADDR completing a missing point to ".0", putting an echomail MSGID
    // after the AREA line, and dropping FMPT when the new point is 0. A text that is no address
    // gives "?:?/?.?".
    Lines want;  // "MSGID <address>" stands for a MSGID line with a fresh serial
    const char* from;
    const char* to;
  } cases[] = {
      {"netmail without kludges",
       {"SETFROMADDR 2:5020/7.3"},
       true,
       {"text"},
       {K("INTL 0:0/0 2:5020/7"), K("FMPT 3"), "MSGID 2:5020/7.3", "text"},
       "2:5020/7.3",
       "2:5020/200.0"},
      {"echomail MSGID goes after the area line",
       {"SETFROMADDR 2:5020/7"},
       false,
       {"AREA:FIDO.TEST", "text"},
       {"AREA:FIDO.TEST", "MSGID 2:5020/7.0", "text"},
       "2:5020/7.0",
       "2:5020/200.0"},
      {"echomail with an empty body",
       {"SETFROMADDR 2:5020/7"},
       false,
       {},
       {"MSGID 2:5020/7.0"},
       "2:5020/7.0",
       "2:5020/200.0"},
      {"netmail kludges replaced in place",
       {"SETFROMADDR 2:5020/7"},
       true,
       {K("INTL 2:5020/200 2:5020/100"), K("FMPT 5"), K("MSGID: 2:5020/100.5 0000abcd"), "text"},
       {K("INTL 2:5020/200 2:5020/7"), "MSGID 2:5020/7.0", "text"},
       "2:5020/7.0",
       "2:5020/200.0"},
      {"INTL with a single word",
       {"SETFROMADDR 2:5020/7"},
       true,
       {K("INTL")},
       {"MSGID 2:5020/7.0", K("INTL  2:5020/7")},
       "2:5020/7.0",
       "2:5020/200.0"},
      {"settoaddr keeps the origin",
       {"SETTOADDR 2:5020/9.4"},
       true,
       {K("INTL 2:5020/200 2:5020/100"), "text"},
       {K("TOPT 4"), K("INTL 2:5020/9 2:5020/100"), "text"},
       "2:5020/100.0",
       "2:5020/9.4"},
      {"settoaddr with macros",
       {"SETTOADDR @fromaddress"},
       true,
       {"text"},
       {K("INTL 2:5020/100 0:0/0"), "text"},
       "2:5020/100.0",
       "2:5020/100.0"},
      {"settoaddr on echomail changes nothing",
       {"SETTOADDR 2:5020/9"},
       false,
       {"text"},
       {"text"},
       "2:5020/100.0",
       "2:5020/200.0"},
      {"not an address",
       {"SETFROMADDR no address"},
       false,
       {"AREA:X"},
       {"AREA:X", "MSGID ?:?/?.?"},
       "?:?/?.?",
       "2:5020/200.0"},
      {"swap on netmail",
       {"SWAPADDRESS"},
       true,
       {"text"},
       {K("INTL 2:5020/100 2:5020/200"), "MSGID 2:5020/200.0", "text"},
       "2:5020/200.0",
       "2:5020/100.0"},
      {"swap on echomail",
       {"SWAPADDRESS"},
       false,
       {"AREA:FIDO.TEST"},
       {"AREA:FIDO.TEST", "MSGID 2:5020/200.0"},
       "2:5020/200.0",
       "2:5020/200.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterResult r = RunActions(c.actions, Body(c.body), c.netmail);
    ASSERT_TRUE(r.parsed) << r.run.console;
    // Sizes are asserted first, so the loop's body[i] stays in range and a failing case stops
    // before indexing.
    ASSERT_EQ(r.message.body.size(), c.want.size()) << r.run.console;
    for (size_t i = 0; i < c.want.size(); ++i) {
      // An expected "MSGID <address>" entry matches any MSGID line with that address and a valid
      // fresh serial, because the serial differs on every run.
      if (c.want[i].rfind("MSGID ", 0) == 0) {
        // substr(6) drops the "MSGID " marker, leaving the expected address.
        EXPECT_EQ(MsgidAddress(r.message.body[i]), c.want[i].substr(6)) << "line " << i + 1;
      } else {
        EXPECT_EQ(r.message.body[i], c.want[i]) << "line " << i + 1;
      }
    }
    EXPECT_EQ(r.message.headers["FromAddr"], c.from);
    EXPECT_EQ(r.message.headers["ToAddr"], c.to);
  }
}

TEST(VivuActions, AddressActionLogs) {
  FilterResult r = RunActions({"SETTOADDR 2:5020/9", "SETFROMADDR 2:5020/7.1"}, Body({"x"}));
  ASSERT_TRUE(r.parsed) << r.run.console;
  // On echomail SETTOADDR only logs Only.Netmail, with the action name at index 7; SETFROMADDR
  // logs the new address.
  EXPECT_EQ(r.Args("vivu.do.Only.Netmail").at(7), "SETTOADDR");
  EXPECT_EQ(r.Args("vivu.do.Set.From.Address").at(7), "2:5020/7.1");

  // Twice on netmail: the addresses come back, each time with a new serial.
  r = RunActions({"SWAPADDRESS", "SWAPADDRESS"}, Body({K("MSGID: 2:5020/100.0 00000001")}), true);
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(r.message.headers["FromAddr"], "2:5020/100.0");
  EXPECT_EQ(r.message.headers["ToAddr"], "2:5020/200.0");
  EXPECT_EQ(r.run.Count("vivu.do.Swap.Address"), 2);
  // A swap logs only Swap.Address, not the Set.From.Address entry.
  EXPECT_FALSE(r.run.Has("vivu.do.Set.From.Address"));
  ASSERT_EQ(r.message.body.size(), 2u);
  EXPECT_EQ(r.message.body[0], K("INTL 2:5020/200 2:5020/100"));
  EXPECT_EQ(MsgidAddress(r.message.body[1]), "2:5020/100.0");
  EXPECT_NE(r.message.body[1], K("MSGID: 2:5020/100.0 00000001"));
}

}  // namespace
}  // namespace tv::test
