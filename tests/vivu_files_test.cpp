// vivu file actions end to end: the SAVE family and ADDHEADER/ADDFOOTER, files read back.
#include <gtest/gtest.h>

#include "tests/vivu_support.h"

namespace tv::test {
namespace {

using Lines = std::vector<std::string>;

// A node whose block R matches every message, with `keys` and the action lines.
struct FileNode {
  FileNode(const Lines& actions, const std::string& keys = "")
      : node(AreaConfig("FIDO.TEST", {"R"}) + Block(actions, keys)) {}
  static std::string Block(const Lines& actions, const std::string& keys) {
    std::string b = "Block R\n  Subjects *\n" + keys;
    for (const std::string& a : actions) b += "  Actions \"" + a + "\"\n";
    return b + "End\n";
  }
  FilterResult Run(Lines body, std::string to = "All") {
    TestMessage m;
    m.to = std::move(to);
    m.body = std::move(body);
    return node.Filter("FIDO.TEST", m);
  }
  std::string Read(const char* name) { return ReadFile(node / name); }
  VivuNode node;
};

const std::string kHeaderKeys =
    "  Save.Header \"=== @fromname ===\"\n  Save.Header @toname\n  Save.Footer \"--- @area\"\n";

TEST(VivuFiles, SaveFamily) {
  struct Case {
    const char* name;
    const char* action;
    const char* before;  // the file's content before the run; nullptr: no file
    std::string want;
  } cases[] = {
      {"save replaces the file", "SAVE out.txt", "old content\r\n", "one\r\ntwo\r\n"},
      {"save creates the file", "SAVE out.txt", nullptr, "one\r\ntwo\r\n"},
      {"savehead frames the body", "SAVEHEAD out.txt", "old\r\n",
       "=== Ivan Petrov ===\r\none\r\ntwo\r\n--- FIDO.TEST\r\n"},
      {"saveappend creates a missing file", "SAVEAPPEND out.txt", nullptr, "one\r\ntwo\r\n"},
      {"saveappend appends", "SAVEAPPEND out.txt", "old\r\n", "old\r\none\r\ntwo\r\n"},
      {"saveheadappend appends the framed message", "SAVEHEADAPPEND out.txt", "old\r\n",
       "old\r\n=== Ivan Petrov ===\r\none\r\ntwo\r\n--- FIDO.TEST\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileNode n({c.action}, kHeaderKeys);
    if (c.before != nullptr) WriteFile(n.node / "out.txt", c.before);
    // An empty to name leaves "@toname" blank: that header line is dropped.
    FilterResult r = n.Run({"one", "two"}, "");
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(n.Read("out.txt"), c.want);
    EXPECT_EQ(r.Args("vivu.do.Save").at(7), "out.txt");
    EXPECT_EQ(r.message.status, "unchanged");
    for (const auto& entry : fs::directory_iterator(n.node.dir()))
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
  }
}

TEST(VivuFiles, TwoAppendsInOneRunKeepBothMessages) {
  FileNode n({"SAVEAPPEND out.txt", "SETSUBJ x", "SAVEHEADAPPEND out.txt"}, kHeaderKeys);
  FilterResult r = n.Run({"body"}, "");
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(n.Read("out.txt"), "body\r\n=== Ivan Petrov ===\r\nbody\r\n--- FIDO.TEST\r\n");
  EXPECT_EQ(r.run.Count("vivu.do.Save"), 2);
}

TEST(VivuFiles, ExclusionAndInvalidation) {
  const Lines body = {K("MSGID: 2:5020/1 12345678"), K("PID: x"), "text", "SEEN-BY: 5020/1",
                      K("Via 2:5020/1")};
  // The configuration takes no control bytes, so "?" stands for the kludge byte here.
  FileNode exclude({"SAVE out.txt"},
                   "  Save.Exclude ?*\n  Save.Remain ?MSGID*\n"
                   "  Save.Remain text\n  Save.Remain SEEN-BY*\n");
  FilterResult r = exclude.Run(body);
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(exclude.Read("out.txt"),
            K("MSGID: 2:5020/1 12345678") + "\r\ntext\r\nSEEN-BY: 5020/1\r\n");

  // The exclusion test sees the invalidated text; the message keeps its own lines.
  FileNode inv({"SAVE out.txt"},
               "  Save.Invalidate Yes\n  Save.Exclude SEEN+BY*\n"
               "  Save.Exclude seen-by*\n");
  r = inv.Run(body);
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(inv.Read("out.txt"),
            "@MSGID: 2:5020/1 12345678\r\n@PID: x\r\ntext\r\n@Via 2:5020/1\r\n");
  EXPECT_EQ(r.message.body, body);
  EXPECT_EQ(r.message.status, "unchanged");
}

TEST(VivuFiles, SaveFailures) {
  FileNode n({"SAVE nodir/out.txt", "SAVEAPPEND nodir/out.txt", "DISPLAY after"});
  FilterResult r = n.Run({"x"});
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_EQ(r.run.Count("error.cant.create"), 2);
  EXPECT_EQ(r.Args("error.cant.create"), (Lines{"nodir/out.txt", "2"}));  // ENOENT
  EXPECT_FALSE(r.run.Has("vivu.do.Save"));
  EXPECT_TRUE(r.run.Has("vivu.do.Display"));
}

TEST(VivuFiles, AddHeaderAndFooter) {
  const Lines inserted = {"H1 Ivan Petrov", "H2"};
  struct Case {
    const char* name;
    const char* action;
    Lines body;
    Lines want;
  } cases[] = {
      {"header after the area line and kludges",
       "ADDHEADER add.txt",
       {"AREA:X", K("A"), K("B"), "text"},
       {"AREA:X", K("A"), K("B"), "H1 Ivan Petrov", "H2", "text"}},
      {"header on kludges only",
       "ADDHEADER add.txt",
       {K("A"), K("B")},
       {K("A"), K("B"), "H1 Ivan Petrov", "H2"}},
      {"header on an empty message", "ADDHEADER add.txt", {}, inserted},
      {"header before an empty line",
       "ADDHEADER add.txt",
       {K("A"), "", "text"},
       {K("A"), "H1 Ivan Petrov", "H2", "", "text"}},
      {"footer before the seen-by and kludge tail",
       "ADDFOOTER add.txt",
       {"text", " * Origin: x", "SEEN-BY: 1/1", "SEEN-BY: 2/2", K("PATH: 1/1")},
       {"text", " * Origin: x", "H1 Ivan Petrov", "H2", "SEEN-BY: 1/1", "SEEN-BY: 2/2",
        K("PATH: 1/1")}},
      {"footer on seen-by and kludges only",
       "ADDFOOTER add.txt",
       {"SEEN-BY: 1/1", K("PATH: 1")},
       {"SEEN-BY: 1/1", K("PATH: 1"), "H1 Ivan Petrov", "H2"}},
      {"footer on an empty message", "ADDFOOTER add.txt", {}, inserted},
      {"footer after a trailing empty line",
       "ADDFOOTER add.txt",
       {"text", ""},
       {"text", "", "H1 Ivan Petrov", "H2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileNode n({c.action});
    // CR LF and LF line ends, a macro-only line that expands to nothing, no final line end.
    WriteFile(n.node / "add.txt", "H1 @fromname\r\n@toname\nH2");
    FilterResult r = n.Run(c.body, "");
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(r.message.body, c.want);
  }
}

TEST(VivuFiles, AddFileEdgeCases) {
  FileNode n({"ADDHEADER empty.txt", "ADDFOOTER missing.txt", "ADDHEADER long.txt"});
  WriteFile(n.node / "empty.txt", "");
  WriteFile(n.node / "long.txt", std::string(300, 'x') + "\r\nshort\r\n");
  FilterResult r = n.Run({"text"});
  ASSERT_TRUE(r.parsed) << r.run.console;
  EXPECT_TRUE(r.run.Has("vivu.do.Add.Header"));
  EXPECT_EQ(r.Args("error.cant.open"), (Lines{"missing.txt", "2"}));
  EXPECT_FALSE(r.run.Has("vivu.do.Add.Footer"));
  EXPECT_EQ(r.message.body, (Lines{std::string(255, 'x'), "short", "text"}));
}

}  // namespace
}  // namespace tv::test
