// vivu file actions end to end: the SAVE family and ADDHEADER/ADDFOOTER, files read back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/vivu_support.h"

namespace tv::test {
namespace {

using Lines = std::vector<std::string>;

// A node whose block R matches every message, with `keys` and the action lines.
struct FileNode {
  // The block text is built the same way as RunActions builds it, with `keys` placed before the
  // quoted action lines.
  FileNode(const Lines& actions, const std::string& keys = "")
      : node(AreaConfig("FIDO.TEST", {"R"}) + Block(actions, keys)) {}
  static std::string Block(const Lines& actions, const std::string& keys) {
    std::string b = "Block R\n  Subjects *\n" + keys;
    for (const std::string& a : actions) b += "  Actions \"" + a + "\"\n";
    return b + "End\n";
  }
  // The to name defaults to "All"; passing "" blanks "@toname", which the header tests use to show
  // an empty template line being dropped.
  FilterResult Run(Lines body, std::string to = "All") {
    TestMessage m;
    m.to = std::move(to);
    m.body = std::move(body);
    return node.Filter("FIDO.TEST", m);
  }
  // Names are resolved inside the node's folder, the same place relative SAVE targets land.
  std::string Read(const char* name) { return ReadFile(node / name); }
  VivuNode node;
};

// The second Save.Header line is "@toname" alone, so runs with an empty to name write only the
// "===" header line.
const std::string kHeaderKeys =
    "  Save.Header \"=== @fromname ===\"\n  Save.Header @toname\n  Save.Footer \"--- @area\"\n";

TEST(VivuFiles, SaveFamily) {
  struct Case {
    const char* name;
    const char* action;
    const char* before;  // the file's content before the run; nullptr: no file
    // Saved files use CR LF line ends, and the SAVEHEAD forms frame the body with the expanded
    // Save.Header and Save.Footer lines.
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
    // Without this write the target does not exist, which tests creation by SAVE and SAVEAPPEND.
    if (c.before != nullptr) WriteFile(n.node / "out.txt", c.before);
    // An empty to name leaves "@toname" blank: that header line is dropped.
    FilterResult r = n.Run({"one", "two"}, "");
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(n.Read("out.txt"), c.want);
    EXPECT_EQ(r.Args("vivu.do.Save").at(7), "out.txt");
    // Saving never changes the message itself.
    EXPECT_EQ(r.message.status, "unchanged");
    // No ".part" temporary may be left in the node folder after a save.
    for (const auto& entry : fs::directory_iterator(n.node.dir()))
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
  }
}

TEST(VivuFiles, TwoAppendsInOneRunKeepBothMessages) {
  FileNode n({"SAVEAPPEND out.txt", "SETSUBJ x", "SAVEHEADAPPEND out.txt"}, kHeaderKeys);
  FilterResult r = n.Run({"body"}, "");
  ASSERT_TRUE(r.parsed) << r.run.console;
  // The second append writes after the first one's bytes within the same run, so both copies stay
  // in order.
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
  // Save.Exclude ?* drops every kludge line, and Save.Remain brings the MSGID line back, so only
  // PID and Via vanish.
  EXPECT_EQ(exclude.Read("out.txt"),
            K("MSGID: 2:5020/1 12345678") + "\r\ntext\r\nSEEN-BY: 5020/1\r\n");

  // The exclusion test sees the invalidated text; the message keeps its own lines.
  FileNode inv({"SAVE out.txt"},
               "  Save.Invalidate Yes\n  Save.Exclude SEEN+BY*\n"
               "  Save.Exclude seen-by*\n");
  r = inv.Run(body);
  ASSERT_TRUE(r.parsed) << r.run.console;
  // SEEN-BY is dropped because its invalidated form "SEEN+BY" matches the exclusion, and the kept
  // kludges are written as "@..." lines.
  EXPECT_EQ(inv.Read("out.txt"),
            "@MSGID: 2:5020/1 12345678\r\n@PID: x\r\ntext\r\n@Via 2:5020/1\r\n");
  // Invalidation applies only to the saved copy; the message body stays byte for byte the same.
  EXPECT_EQ(r.message.body, body);
  EXPECT_EQ(r.message.status, "unchanged");
}

TEST(VivuFiles, SaveFailures) {
  FileNode n({"SAVE nodir/out.txt", "SAVEAPPEND nodir/out.txt", "DISPLAY after"});
  FilterResult r = n.Run({"x"});
  ASSERT_TRUE(r.parsed) << r.run.console;
  // A missing folder fails both SAVE and SAVEAPPEND with errno 2, and the run still reaches
  // DISPLAY.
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
    // ADDHEADER inserts after a leading AREA line and kludges, before an empty line. ADDFOOTER
    // inserts before a trailing SEEN-BY and kludge tail, but at the very end when the body is only
    // such a tail.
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
    // With an empty to name the "@toname" line expands to nothing and is dropped, while "H1
    // @fromname" becomes "H1 Ivan Petrov".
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
  // An empty file still counts as an added header while inserting nothing; a missing footer file
  // logs error.cant.open with errno 2 and no Add.Footer.
  EXPECT_TRUE(r.run.Has("vivu.do.Add.Header"));
  EXPECT_EQ(r.Args("error.cant.open"), (Lines{"missing.txt", "2"}));
  EXPECT_FALSE(r.run.Has("vivu.do.Add.Footer"));
  // The 300-byte line is cut to 255 bytes, and long.txt's lines end up before "text".
  EXPECT_EQ(r.message.body, (Lines{std::string(255, 'x'), "short", "text"}));
}

// Mode bits and owner of a file, not following a final symlink.
struct Identity {
  // Holds the permission bits plus setuid, setgid and sticky (mode & 07777), not the file type.
  unsigned mode = 0;
  unsigned uid = 0;
  bool symlink = false;
};
Identity IdentityOf(const fs::path& p) {
  struct stat st {};
  // A failed lstat yields an all-zero Identity, so a missing file reads as mode 0 and not a
  // symlink.
  if (lstat(p.c_str(), &st) != 0) return {};
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, S_ISLNK(st.st_mode)};
}

unsigned CurrentUmask() {
  // umask can only be read by setting it, so it is set to 0 and the old mask is put straight back.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The names under `dir` that a failed or left-over temporary file would have.
std::vector<std::string> PartFiles(const fs::path& dir) {
  std::vector<std::string> found;
  // The default iterator options do not descend into symlinked folders such as "web", so each
  // temporary is found once, in its real folder.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".part") != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

// SAVE and SAVEHEAD create or overwrite the file as opening the name would: symlinks (of the
// name and of its folder) are followed and stay, an existing file keeps its mode, a new file gets
// 0666 less the umask.
TEST(VivuFiles, OverwriteKeepsWhatTheSysopSees) {
  // For example, a umask of 022 gives 0644.
  const unsigned new_mode = 0666 & ~CurrentUmask();
  struct Case {
    const char* name;
    const char* action;
    // Runs after the node is created and before the filter run, so it can put files, modes and
    // links in place.
    std::function<void(const fs::path&)> prepare;
    const char* target;  // the file that must hold the saved message
    const char* link;    // a symlink that must still be one, or nullptr
    unsigned mode;       // of the target afterwards
  } cases[] = {
      {"existing 0600 file keeps its mode", "SAVE out.txt",
       [](const fs::path& d) {
         WriteFile(d / "out.txt", "old\r\n");
         fs::permissions(d / "out.txt", fs::perms(0600));
       },
       "out.txt", nullptr, 0600},
      {"savehead keeps 0640", "SAVEHEAD out.txt",
       [](const fs::path& d) {
         WriteFile(d / "out.txt", "old\r\n");
         fs::permissions(d / "out.txt", fs::perms(0640));
       },
       "out.txt", nullptr, 0640},
      {"symlink to a file is written through", "SAVE out.txt",
       [](const fs::path& d) {
         WriteFile(d / "www" / "saved.txt", "old\r\n");
         fs::permissions(d / "www" / "saved.txt", fs::perms(0600));
         fs::create_symlink("www/saved.txt", d / "out.txt");
       },
       "www/saved.txt", "out.txt", 0600},
      {"dangling symlink creates its end", "SAVE out.txt",
       [](const fs::path& d) {
         fs::create_directories(d / "www");
         fs::create_symlink("www/new.txt", d / "out.txt");
       },
       "www/new.txt", "out.txt", new_mode},
      {"symlinked folder", "SAVEHEAD web/out.txt",
       [](const fs::path& d) {
         WriteFile(d / "www" / "out.txt", "old\r\n");
         fs::permissions(d / "www" / "out.txt", fs::perms(0604));
         fs::create_directory_symlink("www", d / "web");
       },
       "www/out.txt", "web", 0604},
      {"new file honours the umask", "SAVE out.txt", [](const fs::path&) {}, "out.txt", nullptr,
       new_mode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileNode n({c.action}, "  Save.Header head\n");
    c.prepare(n.node.dir());
    FilterResult r = n.Run({"one", "two"});
    ASSERT_TRUE(r.parsed) << r.run.console;
    EXPECT_EQ(r.Args("vivu.do.Save").at(7),
              std::string(c.action).substr(std::string(c.action).find(' ') + 1));
    bool head = std::string(c.action).rfind("SAVEHEAD", 0) == 0;
    EXPECT_EQ(n.Read(c.target), std::string(head ? "head\r\n" : "") + "one\r\ntwo\r\n");
    Identity target = IdentityOf(n.node / c.target);
    // The target must be a regular file written through the link, and the link at `link` must
    // still be a symlink afterwards rather than replaced.
    EXPECT_FALSE(target.symlink);
    EXPECT_EQ(target.mode, c.mode) << std::oct << target.mode;
    if (c.link != nullptr) {
      EXPECT_TRUE(IdentityOf(n.node / c.link).symlink);
    }
    EXPECT_EQ(PartFiles(n.node.dir()), std::vector<std::string>{});
  }
}

// Run as an ordinary user, SAVE refuses what that user may not write and otherwise writes the
// file it names, whoever owns it and whoever owns the folder, keeping owner and mode.
TEST(VivuFiles, SaveHonoursPermissions) {
  // RunAs must switch to another user, which needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' on this system";
  const int uid = static_cast<int>(nobody->pw_uid);
  const int gid = static_cast<int>(nobody->pw_gid);
  auto own = [](const fs::path& p, int u, int g) {
    ASSERT_EQ(chown(p.c_str(), static_cast<uid_t>(u), static_cast<gid_t>(g)), 0) << p;
  };
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> prepare;  // after the node was given to the user
    // Zero means the save must succeed; otherwise this is the errno expected in error.cant.create.
    int error;                                     // of error.cant.create, 0: saved
    unsigned mode;
    // Files written by prepare without calling own stay owned by root (uid 0), since the test runs
    // as root.
    bool root_owned;
  } cases[] = {
      {"read-only file of the user is refused", "out.txt",
       [&](const fs::path& d) {
         WriteFile(d / "out.txt", "old\r\n");
         own(d / "out.txt", uid, gid);
         fs::permissions(d / "out.txt", fs::perms(0444));
       },
       EACCES, 0444, false},
      {"another user's file is refused", "out.txt",
       [&](const fs::path& d) {
         WriteFile(d / "out.txt", "old\r\n");
         fs::permissions(d / "out.txt", fs::perms(0644));
       },
       EACCES, 0644, true},
      {"another user's writable file keeps its owner", "out.txt",
       [&](const fs::path& d) {
         WriteFile(d / "out.txt", "old\r\n");
         fs::permissions(d / "out.txt", fs::perms(0666));
       },
       0, 0666, true},
      {"writable file in a folder the user may not write", "locked/out.txt",
       [&](const fs::path& d) {
         fs::create_directories(d / "locked");
         fs::permissions(d / "locked", fs::perms(0755));
         WriteFile(d / "locked" / "out.txt", "old\r\n");
         own(d / "locked" / "out.txt", uid, gid);
         fs::permissions(d / "locked" / "out.txt", fs::perms(0600));
       },
       0, 0600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileNode n({std::string("SAVE ") + c.file});
    // The node goes to the user before prepare, so prepare's own files and modes take effect last.
    n.node.RunAs(uid, gid);
    c.prepare(n.node.dir());
    FilterResult r = n.Run({"new"});
    ASSERT_TRUE(r.parsed) << r.run.console;
    if (c.error != 0) {
      EXPECT_EQ(r.Args("error.cant.create"), (Lines{c.file, std::to_string(c.error)}));
      EXPECT_FALSE(r.run.Has("vivu.do.Save"));
      // A refused save leaves the old content in place.
      EXPECT_EQ(n.Read(c.file), "old\r\n");
    } else {
      EXPECT_FALSE(r.run.Has("error.cant.create"));
      EXPECT_EQ(r.Args("vivu.do.Save").at(7), c.file);
      EXPECT_EQ(n.Read(c.file), "new\r\n");
    }
    Identity id = IdentityOf(n.node / c.file);
    EXPECT_EQ(id.mode, c.mode) << std::oct << id.mode;
    // A successful save into a root-owned 0666 file keeps root as its owner.
    EXPECT_EQ(id.uid, c.root_owned ? 0u : static_cast<unsigned>(uid));
    EXPECT_EQ(PartFiles(n.node.dir()), std::vector<std::string>{});
  }
}

TEST(VivuFiles, AddFromAFolderIsRefused) {
  FileNode n({"ADDHEADER sub", "ADDFOOTER sub/"});
  fs::create_directories(n.node / "sub");
  FilterResult r = n.Run({"text"});
  ASSERT_TRUE(r.parsed) << r.run.console;
  std::vector<Lines> errors;
  for (const RawLogLine& l : r.run.log)
    if (l.id == "error.cant.open") errors.push_back(l.args);
  // A folder given as a source fails with errno 21, with or without a trailing slash, and the
  // message stays unchanged.
  EXPECT_EQ(errors, (std::vector<Lines>{{"sub", "21"}, {"sub/", "21"}}));  // EISDIR
  EXPECT_FALSE(r.run.Has("vivu.do.Add.Header"));
  EXPECT_FALSE(r.run.Has("vivu.do.Add.Footer"));
  EXPECT_EQ(r.message.body, Lines{"text"});
}

// A subject or name from a message may hold CR, LF and other control bytes; in a line of a saved
// file or of the message they become blanks, so every template line stays one line.
TEST(VivuFiles, MessageTextsStayOnTheirLine) {
  FileNode n({"SAVEHEAD out.txt", "ADDHEADER add.txt"},
             "  Save.Header \"Subject: @subject\"\n  Save.Footer \"From: @fromname\"\n");
  WriteFile(n.node / "add.txt", "Re: @subject\r\n");
  TestMessage m;
  // CR, the byte 0x01, ESC and DEL each become one blank in the expected text, while the printable
  // bytes around them stay.
  m.subject = "Hi\rthere\x01MSGID: 1:2/3 forged\x1b[2J\x7f!";
  m.from = "Ivan\x01PATH: 1/1\tPetrov";
  m.body = {"body"};
  FilterResult r = n.node.Filter("FIDO.TEST", m);
  ASSERT_TRUE(r.parsed) << r.run.console;
  const std::string subject = "Hi there MSGID: 1:2/3 forged [2J !";
  EXPECT_EQ(n.Read("out.txt"),
            "Subject: " + subject + "\r\nbody\r\nFrom: Ivan PATH: 1/1 Petrov\r\n");
  // The subject is cleaned the same way when ADDHEADER puts it into a message line.
  EXPECT_EQ(r.message.body, (Lines{"Re: " + subject, "body"}));
}

}  // namespace
}  // namespace tv::test
