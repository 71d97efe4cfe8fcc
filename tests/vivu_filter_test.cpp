// vivu end to end through `trelvane filter`: which rule blocks match, in which order they run,
// and what the run leaves behind.
#include <gtest/gtest.h>

#include "tests/scan_support.h"
#include "tests/vivu_support.h"

namespace tv::test {
namespace {

// The CP866 letters used below: "привет" in lower case and "ПРИВЕТ" in upper case.
const std::string kPrivetLower = "\xaf\xe0\xa8\xa2\xa5\xe2";
const std::string kPrivetUpper = "\x8f\x90\x88\x82\x85\x92";

// One row of the criteria table: the keys placed in block R, the message given to filter, and
// whether R's DISPLAY is expected to fire.
struct MatchCase {
  const char* name;
  std::string criteria;  // the keys of block R, one per line
  TestMessage message;
  bool matches;
};

// Every field except subject and body keeps the TestMessage defaults. The default body of one line
// means Contains rows see a non-empty body unless they pass {} explicitly.
TestMessage With(std::string subject, std::vector<std::string> body = {"Some text"}) {
  TestMessage m;
  m.subject = std::move(subject);
  m.body = std::move(body);
  return m;
}

TEST(VivuFilter, CriteriaAndExceptions) {
  TestMessage from_node = With("x");
  // A sender address written without a point is expected to read as point .0, so the rule with
  // ".0" matches it and the rule without a point does not.
  from_node.from_addr = "2:345/6";
  TestMessage zero = With("x");
  zero.from_addr = "";
  TestMessage cyr_from = With("x");
  cyr_from.from = kPrivetUpper + " Ivanov";
  const MatchCase cases[] = {
      {"subject", "Subjects *money*\n", With("Make MONEY fast"), true},
      {"subject miss", "Subjects *money*\n", With("Hello"), false},
      {"subject exception", "Subjects *money*\nSubjects.Remain *FAST\n", With("Make money fast"),
       false},
      {"exception alone", "Subjects *\nSubjects.Remain *spam*\n", With("Hello"), true},
      {"cyrillic pattern lower, subject upper", "Subjects *" + kPrivetLower + "*\n",
       With("Re: " + kPrivetUpper), true},
      {"cyrillic pattern upper, subject lower", "Subjects " + kPrivetUpper + "\n",
       With(kPrivetLower), true},
      {"cyrillic exception", "Subjects *\nSubjects.Remain *" + kPrivetLower + "*\n",
       With(kPrivetUpper), false},
      {"from name alone", "FromName " + kPrivetLower + "*\n", cyr_from, true},
      {"to name", "ToName all\n", With("x"), true},
      {"to name miss", "ToName sysop\n", With("x"), false},
      {"node address has point", "FromAddress 2:345/6.0\n", from_node, true},
      {"node address without point", "FromAddress 2:345/6\n", from_node, false},
      {"zero address", "FromAddress ?:?/?.?\n", zero, true},
      {"to address", "ToAddress 2:5020/2*\n", With("x"), true},
      {"to address exception", "ToAddress 2:5020/*\nToAddress.Remain *.0\n", With("x"), false},
      {"contains", "Contains *cheap pills*\n", With("x", {"Hi", "Buy CHEAP PILLS", "Bye"}), true},
      {"contains miss", "Contains *cheap pills*\n", With("x", {"Hi", "Bye"}), false},
      {"contains exception", "Contains *pills*\nContains.Remain *vitamin*\n",
       With("x", {"vitamin pills"}), false},
      {"contains on another line than the exception",
       "Contains *pills*\nContains.Remain *vitamin*\n", With("x", {"vitamin", "pills"}), true},
      {"contains on empty body", "Contains *cheap pills*\n", With("x", {}), true},
      {"every criterion must hold", "Subjects *money*\nFromName nobody\n", With("money"), false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row builds a fresh node, so one row's block text can't leak into the next. R fires
    // exactly when its DISPLAY logs vivu.do.Display.
    VivuNode node(AreaConfig("FIDO.TEST", {"R"}) + "Block R\n" + c.criteria +
                  "  Actions \"DISPLAY hit\"\nEnd\n");
    FilterResult r = node.Filter("FIDO.TEST", c.message);
    // The exit code is checked first so a configuration that fails to load shows its console
    // output instead of passing as a "no match".
    ASSERT_EQ(r.run.exit_code, 0) << r.run.console;
    EXPECT_EQ(r.run.Has("vivu.do.Display"), c.matches);
  }
}

// The SETSUBJ parameter "New @subject" puts the current subject in place of @subject, so "Old"
// becomes "New Old".
TEST(VivuFilter, ActionLogCarriesTheMessageAfterTheAction) {
  VivuNode node(AreaConfig("FIDO.TEST", {"R"}) +
                "Block R\n  Subjects *\n  Actions \"SETSUBJ New @subject\"\nEnd\n");
  TestMessage m = With("Old");
  FilterResult r = node.Filter("FIDO.TEST", m);
  ASSERT_TRUE(r.parsed) << r.run.console;
  std::vector<std::string> args = r.Args("vivu.do.Set.Subject");
  // The eight arguments follow LogAction: names, addresses with their .0 points, subject, date,
  // area and detail. Because the entry is written after the action, the subject argument already
  // shows "New Old".
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args,
            (std::vector<std::string>{"Ivan Petrov", "All", "2:5020/100.0", "2:5020/200.0",
                                      "New Old", "05 Feb 01  13:04:59", "FIDO.TEST", "New Old"}));
  EXPECT_EQ(r.message.headers["Subject"], "New Old");
  EXPECT_EQ(r.message.status, "changed");
}

TEST(VivuFilter, ContinueLoopAndLaterBlocksSeeChanges) {
  struct Case {
    const char* name;
    std::string first;  // keys of block A
    // first_runs and second_runs give the expected outcome for blocks A and B. By default a
    // matching block ends the loop, Continue.Loop Yes lets the next block run, and a block that
    // does not match never stops it.
    bool first_runs, second_runs;
  } cases[] = {
      {"stop after a match", "Subjects *\n", true, false},
      {"continue after a match", "Subjects *\n  Continue.Loop Yes\n", true, true},
      {"no match never stops", "Subjects nomatch\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VivuNode node(AreaConfig("FIDO.TEST", {"A", "B"}) + "Block A\n  " + c.first +
                  "  Actions \"DISPLAY first\"\nEnd\n"
                  "Block B\n  Subjects *\n  Actions \"DISPLAY second\"\nEnd\n");
    FilterResult r = node.Filter("FIDO.TEST", With("Hello"));
    ASSERT_EQ(r.run.exit_code, 0) << r.run.console;
    int displays = r.run.Count("vivu.do.Display");
    // The count of Display lines is 0, 1 or 2, one for each block expected to run.
    EXPECT_EQ(displays, (c.first_runs ? 1 : 0) + (c.second_runs ? 1 : 0));
    const RawLogLine* last = nullptr;
    for (const RawLogLine& l : r.run.log)
      if (l.id == "vivu.do.Display") last = &l;
    // Every row runs at least one block, so a Display line must exist.
    ASSERT_NE(last, nullptr);
    // args[7] is the detail argument, which is the DISPLAY text, so it shows which block ran last.
    EXPECT_EQ(last->args[7], c.second_runs ? "second" : "first");
  }

  // A subject set by one block is what the next block tests; the body copy for Contains is taken
  // at the first block that has a Contains list.
  VivuNode node(
      AreaConfig("FIDO.TEST", {"A", "B", "C", "D"}) +
      "Block A\n  Subjects *\n  Continue.Loop Yes\n  Actions \"SETSUBJ Renamed\"\n"
      "  Actions \"KILLSTRING *secret*\"\nEnd\n"
      "Block B\n  Subjects renamed\n  Continue.Loop Yes\n  Actions \"DISPLAY B\"\nEnd\n"
      "Block C\n  Contains *\n  Continue.Loop Yes\n  Actions \"KILLSTRING *other*\"\nEnd\n"
      "Block D\n  Contains *other*\n  Actions \"DISPLAY D\"\nEnd\n");
  // Trace: A renames the subject and deletes "a secret". B's "renamed" matches "Renamed" without
  // regard to case. C's Contains takes a copy of the body, now only "other", and then deletes that
  // line. D tests the copy and still fires. The body ends up empty.
  FilterResult r = node.Filter("FIDO.TEST", With("Hello", {"a secret", "other"}));
  ASSERT_TRUE(r.parsed) << r.run.console;
  std::vector<std::string> shown;
  for (const RawLogLine& l : r.run.log)
    if (l.id == "vivu.do.Display") shown.push_back(l.args[7]);
  // D still sees "other": the copy was taken at C, before C deleted the line.
  EXPECT_EQ(shown, (std::vector<std::string>{"B", "D"}));
  EXPECT_TRUE(r.message.body.empty());
}

// Backups form a stack. The subject "first" is pushed, then "second", and the single RESTORE pops
// "second". The one backup left unpaired at the end of the block produces one
// vivu.backup/restore.bug entry.
TEST(VivuFilter, BackupRestorePairing) {
  VivuNode node(AreaConfig("FIDO.TEST", {"R"}) +
                "Block R\n  Subjects *\n"
                "  Actions BACKUP\n  Actions \"SETSUBJ second\"\n  Actions BACKUP\n"
                "  Actions \"SETSUBJ third\"\n  Actions RESTORE\nEnd\n");
  FilterResult r = node.Filter("FIDO.TEST", With("first"));
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(r.message.headers["Subject"], "second");
  EXPECT_EQ(r.run.Count("vivu.do.Backup"), 2);
  EXPECT_EQ(r.run.Count("vivu.do.Restore"), 1);
  EXPECT_EQ(r.run.Count("vivu.backup/restore.bug"), 1);

  VivuNode paired(AreaConfig("FIDO.TEST", {"R"}) +
                  "Block R\n  Subjects *\n  Actions RESTORE\n  Actions BACKUP\n"
                  "  Actions \"SETSUBJ changed\"\n  Actions \"KILLSTRING *\"\n"
                  "  Actions RESTORE\n  Actions RESTORE\nEnd\n");
  // In the second node, the pairing BACKUP, changes, RESTORE brings back both the subject and the
  // body. Of the three RESTOREs, only the one with a backup to pop is logged.
  r = paired.Filter("FIDO.TEST", With("kept", {"line one", "line two"}));
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(r.message.headers["Subject"], "kept");
  EXPECT_EQ(r.message.body, (std::vector<std::string>{"line one", "line two"}));
  EXPECT_EQ(r.run.Count("vivu.do.Restore"), 1);  // an empty stack restores silently
  EXPECT_FALSE(r.run.Has("vivu.backup/restore.bug"));
  // The status is "unchanged" because the restored message equals the input.
  EXPECT_EQ(r.message.status, "unchanged");
}

TEST(VivuFilter, RuleLoading) {
  // Dropped at load: only exceptions, only save lists, no actions, a name of no block. Block OK
  // is listed by two areas and works in both.
  std::string blocks =
      "Block REMAINONLY\n  Subjects.Remain *\n  Actions \"DISPLAY remain\"\nEnd\n"
      "Block SAVEONLY\n  Save.Exclude *\n  Actions \"DISPLAY save\"\nEnd\n"
      "Block NOACTIONS\n  Subjects *\nEnd\n"
      "Block OK\n  Subjects *\n  Continue.Loop Yes\n  Actions \"DISPLAY ok\"\nEnd\n";
  // FIDO.A lists five names, but only OK survives loading, so each area logs exactly one Display
  // with detail "ok". FIDO.NONE lists no blocks.
  VivuNode node(AreaConfig("FIDO.A", {"REMAINONLY", "SAVEONLY", "NOACTIONS", "MISSING", "OK"}) +
                AreaConfig("FIDO.B", {"OK"}) + AreaConfig("FIDO.NONE", {}) + blocks);
  for (const char* area : {"FIDO.A", "FIDO.B"}) {
    FilterResult r = node.Filter(area, With("x"));
    ASSERT_EQ(r.run.exit_code, 0) << r.run.console;
    ASSERT_EQ(r.run.Count("vivu.do.Display"), 1) << area;
    EXPECT_EQ(r.Args("vivu.do.Display")[7], "ok");
  }
  FilterResult r = node.Filter("FIDO.NONE", With("x"));
  EXPECT_FALSE(r.run.Has("vivu.do.Display"));
  EXPECT_EQ(r.message.status, "unchanged");
}

TEST(VivuFilter, MasterSwitchOff) {
  // Passing false writes "Vivu.Enabled No", so the matching KILL block must not run.
  VivuNode node(AreaConfig("FIDO.TEST", {"R"}) + "Block R\n  Subjects *\n  Actions KILL\nEnd\n",
                /*enabled=*/false);
  FilterResult r = node.Filter("FIDO.TEST", With("x"));
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_FALSE(r.run.Has("vivu.do.Kill"));
  EXPECT_EQ(r.message.status, "unchanged");
}

TEST(VivuFilter, CommandErrors) {
  VivuNode node(AreaConfig("FIDO.TEST", {}));
  RunResult missing = RunKernel(node.dir(), {"-q", "filter", "FIDO.TEST", "nofile.txt"});
  // The exit codes follow the sysexits convention: 66 for a missing input file, 65 for bad data
  // such as an unknown area or the header line "Frm a" that lacks ": ", and 64 for a wrong
  // argument count.
  EXPECT_EQ(missing.exit_code, 66);
  EXPECT_TRUE(missing.Has("kernel.filter.no.file"));
  WriteFile(node / "m.txt", "From: a\n\nbody\n");
  RunResult no_area = RunKernel(node.dir(), {"-q", "filter", "NO.SUCH", "m.txt"});
  EXPECT_EQ(no_area.exit_code, 65);
  EXPECT_TRUE(no_area.Has("kernel.filter.no.area"));
  WriteFile(node / "bad.txt", "Frm a\n\nbody\n");
  RunResult bad = RunKernel(node.dir(), {"-q", "filter", "FIDO.TEST", "bad.txt"});
  EXPECT_EQ(bad.exit_code, 65);
  EXPECT_TRUE(bad.Has("kernel.filter.bad.header"));
  RunResult usage = RunKernel(node.dir(), {"-q", "filter", "FIDO.TEST"});
  EXPECT_EQ(usage.exit_code, 64);
}

// A long paragraph line comes out of a changed message in `filter` as it went in.
TEST(VivuFilter, LongLinesArePrintedWhole) {
  std::string paragraph;
  // Words are appended until the line reaches at least 1000 characters.
  for (int i = 0; paragraph.size() < 1000; ++i) paragraph += "word" + std::to_string(i) + " ";
  VivuNode node(AreaConfig("FIDO.TEST", {"R"}) +
                "Block R\n  Subjects *\n  Actions \"SETSUBJ Changed\"\nEnd\n");
  FilterResult r = node.Filter("FIDO.TEST", With("x", {"Hi", paragraph, "Bye"}));
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(r.message.status, "changed");
  EXPECT_EQ(r.message.body, (std::vector<std::string>{"Hi", paragraph, "Bye"}));
}

// `filter` hands a message over as the scan does: the addresses the rules see come from the same
// kludges and origin line, not from the header alone. Each message goes through `filter` and
// through a real scan of a *.MSG area; a rule that depends on an address field must give the same
// outcome both ways.
TEST(VivuFilter, AddressRulesAsInScan) {
  struct Case {
    const char* name;
    bool netmail;
    // The criterion line of block R. Every case starts from header addresses 2:5020/100 and
    // 2:5020/200, and the kludges and origin line in body decide what the rule sees.
    std::string rule;  // the criterion of block R
    std::vector<std::string> body;
    bool matches;
  } cases[] = {
      {"netmail: FMPT gives the sender's point",
       true,
       "FromAddress 2:5020/100.7",
       {K("INTL 2:5020/200 2:5020/100"), K("FMPT 7"), "Hi"},
       true},
      {"netmail: TOPT gives the receiver's point",
       true,
       "ToAddress 2:5020/200.3",
       {K("INTL 2:5020/200 2:5020/100"), K("TOPT 3"), "Hi"},
       true},
      {"netmail: INTL gives the zones",
       true,
       "FromAddress 3:5020/100.0",
       {K("INTL 2:5020/200 3:5020/100"), "Hi"},
       true},
      {"echomail: MSGID names the sender",
       false,
       "FromAddress 2:5020/42.0",
       {K("MSGID: 2:5020/42 12345678"), "Hi"},
       true},
      {"echomail: the origin line goes before MSGID",
       false,
       "FromAddress 2:5020/77.0",
       {K("MSGID: 2:5020/42 12345678"), "Hi", " * Origin: a node (2:5020/77)"},
       true},
      {"echomail: the header address is not the sender's",
       false,
       "FromAddress 2:5020/100.0",
       {K("MSGID: 2:5020/42 12345678"), "Hi"},
       false},
      {"echomail: the origin line without MSGID",
       false,
       "FromAddress 2:5020/77.0",
       {"Hi", " * Origin: a node (2:5020/77)"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The area is written by hand rather than with AreaConfig because the scan needs Type Msg and
    // Path mail to find the *.MSG folder.
    VivuNode node("Area MAIL\n" + std::string(c.netmail ? "  Netmail Yes\n" : "") +
                  "  Type Msg\n  Path mail\n  Vivu.Extended R\nEnd\n"
                  "Block R\n  " +
                  c.rule + "\n  Actions \"SETSUBJ Matched\"\nEnd\n");
    TestMessage m;
    m.from_addr = "2:5020/100";
    m.to_addr = "2:5020/200";
    m.body = c.body;
    FilterResult filtered = node.Filter("MAIL", m);
    ASSERT_TRUE(filtered.parsed) << filtered.run.console;
    EXPECT_EQ(filtered.message.status, c.matches ? "changed" : "unchanged");
    // "Hello" is the TestMessage default subject, so an unchanged message keeps it.
    EXPECT_EQ(filtered.message.headers["Subject"], c.matches ? "Matched" : "Hello");

    // The stored message carries the same names, subject, date and header net and node numbers,
    // but no point fields, so the points can come only from the body.
    MsgFile stored{m.from, m.to, m.subject, m.date};
    stored.orig_zone = 2, stored.orig_net = 5020, stored.orig_node = 100;
    stored.dest_zone = 2, stored.dest_net = 5020, stored.dest_node = 200;
    stored.text = JoinCr(c.body);
    fs::create_directories(node / "mail");
    WriteFile(node / "mail/1.msg", EncodeMsg(stored));
    RunResult scanned = RunKernel(node.dir(), {"-q", "scan"});
    ASSERT_EQ(scanned.exit_code, 0) << scanned.console;
    MsgFile got;
    ASSERT_TRUE(DecodeMsg(ReadFile(node / "mail/1.msg"), &got));
    // The scan rewrites 1.msg in place, and its subject must equal what filter printed, whether
    // the rule changed it or not.
    EXPECT_EQ(got.subject, filtered.message.headers["Subject"]);
  }
}

}  // namespace
}  // namespace tv::test
