// folian end to end: `trelvane place FILE AREA description` through the real kernel, the real
// folian plug-in and the real archivers of the example configuration; the files written are read
// back from disk (archives with the archivers themselves).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/file_plugins_support.h"
#include "tests/support/harness.h"

namespace tv::test {
namespace {

std::string Q(const fs::path& p) {
  return "'" + p.string() + "'";
}

std::vector<std::string> Ids(const RunResult& r, std::string_view prefix1,
                             std::string_view prefix2 = "\x01") {
  std::vector<std::string> ids;
  for (const RawLogLine& l : r.log) {
    if (l.id.rfind(prefix1, 0) == 0 || l.id.rfind(prefix2, 0) == 0 || l.id == "archiver.exec.bad" ||
        l.id == "error.cant.create")
      ids.push_back(l.id);
  }
  return ids;
}

// A node with only folian loaded, the example archivers plus two that fail, and `block` (keys of
// the area FILES.TEST, written inside an Area block) on top of `globals`.
class FolianPlace : public ::testing::Test {
 protected:
  void Configure(const std::string& block, const std::string& globals = {}) {
    std::string cfg;
    cfg += "Plugin FOLIAN\n";
    cfg += "Include " + (fs::path(TV_SOURCE_DIR) / "examples/conf/archivers.cfg").string() + "\n";
    cfg +=
        "Archiver BROKEN\n  Extension brk\n  Add ,false %archive %filename\n"
        "  AddDir ,false %archive\n  ExtractAll ,false %archive\nEnd\n";
    cfg +=
        "Archiver MISSING\n  Extension mis\n  Add ,no-such-archiver-tv a %archive %filename\n"
        "End\n";
    cfg += "Folian.Repack.Directory " + (dir / "repack").string() + "\n";
    cfg += globals;
    cfg += "Area FILES.TEST\n" + block + "End\n";
    WriteConfig(dir.path(), cfg);
  }

  RunResult Place(const std::string& file, const std::string& description = "Test file") {
    std::vector<std::string> args{"place", file, "FILES.TEST"};
    if (!description.empty()) args.push_back(description);
    return RunKernel(dir.path(), args);
  }

  fs::path Input(const std::string& name, const std::string& content) {
    fs::path p = dir / "in" / name;
    WriteFile(p, content);
    return p;
  }

  std::string Area() const { return (dir / "area").string(); }

  TempDir dir;
};

TEST_F(FolianPlace, PacksPlainFileWithZipAndPlacesIt) {
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Packer zip\n  Folian.FileInfo.Folian FILES.BBS\n"
            "  Folian.FileInfo.BBSLines \"@filename  @subject\"\n");
  std::string text = "Hello from the node.\r\nSecond line.\r\n";
  RunResult r = Place(Input("readme.txt", text).string(), "A readme");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(
      Ids(r, "folian.", "Folian."),
      (std::vector<std::string>{"folian.msm.start", "folian.msm.packed", "folian.msm.bbs.updated",
                                "Folian.msm.file.saved", "Folian.msm.done"}));
  ASSERT_TRUE(r.Has("folian.msm.start"));
  EXPECT_EQ(r.Find("folian.msm.start")->args,
            (std::vector<std::string>{"readme.txt", "FILES.TEST"}));
  EXPECT_EQ(r.Find("folian.msm.packed")->args, (std::vector<std::string>{"readme.zip", "ZIP"}));
  EXPECT_EQ(r.Find("Folian.msm.file.saved")->args,
            (std::vector<std::string>{"readme.zip", Area() + "/"}));
  EXPECT_EQ(Shell("unzip -p " + Q(dir / "area/readme.zip") + " readme.txt"), text);
  EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), "readme.zip  A readme\r\n");
  EXPECT_FALSE(fs::exists(dir / "area/readme.txt"));
  // No temporary copies are left in the area, and the kernel removed its own.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "area")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(fs::is_empty(dir / "state/tmp"));
}

// Through the real program: a file name with blanks is one argument, and the description is the
// remaining arguments joined with single blanks.
TEST_F(FolianPlace, RealProgramTakesANameWithBlanksAsOneArgument) {
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Folian FILES.BBS\n"
            "  Folian.FileInfo.BBSLines \"@filename  @subject\"\n");
  fs::path file = Input("My File.txt", "content\n");
  RunResult r = RunProgram(dir.path(), {"-c", (dir / "trelvane.cfg").string(), "place",
                                        file.string(), "FILES.TEST", "A file", "with blanks"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_TRUE(r.Has("folian.msm.start")) << r.console;
  EXPECT_EQ(r.Find("folian.msm.start")->args,
            (std::vector<std::string>{"My File.txt", "FILES.TEST"}));
  EXPECT_EQ(ReadFile(dir / "area/My File.txt"), "content\n");
  EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), "My File.txt  A file with blanks\r\n");
}

TEST_F(FolianPlace, RepacksZipIntoArjAndKeepsEqualFormats) {
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Repacker ARJ\n  Folian.FileInfo.Convert Yes\n");
  fs::path src = dir / "in/src";
  WriteFile(src / "one.txt", "first file\n");
  WriteFile(src / "two.txt", "second file\n");
  ASSERT_NE(Shell("cd " + Q(src) + " && zip -q ../soft.zip one.txt two.txt"), "<exit 1>");
  RunResult r = Place((dir / "in/soft.zip").string());
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_TRUE(r.Has("folian.msm.repacked")) << r.console;
  EXPECT_EQ(r.Find("folian.msm.repacked")->args, (std::vector<std::string>{"soft.arj", "ARJ"}));
  ASSERT_TRUE(fs::exists(dir / "area/soft.arj"));
  fs::path out = dir / "out";
  fs::create_directories(out);
  Shell("cd " + Q(out) + " && arj x -y " + Q(dir / "area/soft.arj") + " >/dev/null");
  EXPECT_EQ(ReadFile(out / "one.txt"), "first file\n");
  EXPECT_EQ(ReadFile(out / "two.txt"), "second file\n");

  // Already an ARJ archive (extension in another case): only the equal-format message.
  std::string arj = ReadFile(dir / "area/soft.arj");
  fs::path upper = Input("OTHER.ARJ", arj);
  RunResult eq = Place(upper.string());
  EXPECT_TRUE(eq.Has("folian.msm.repack.eq"));
  EXPECT_FALSE(eq.Has("folian.msm.repacked"));
  EXPECT_EQ(ReadFile(dir / "area/OTHER.ARJ"), arj);
}

TEST_F(FolianPlace, NoRepackWithoutConvertOrWithUnknownRepacker) {
  struct Case {
    const char* keys;
  } cases[] = {
      {"  Folian.FileInfo.Repacker ARJ\n  Folian.FileInfo.Convert No\n"},
      {"  Folian.FileInfo.Repacker RAR\n  Folian.FileInfo.Convert Yes\n"},
      {"  Folian.FileInfo.Convert Yes\n"},
  };
  fs::path zip = dir / "in/a.zip";
  WriteFile(dir / "in/a.txt", "x");
  Shell("cd " + Q(dir / "in") + " && zip -q a.zip a.txt");
  for (const Case& c : cases) {
    Configure("  Folian.FileInfo.DirFilename " + Area() + "\n" + c.keys);
    RunResult r = Place(zip.string());
    EXPECT_FALSE(r.Has("folian.msm.repacked")) << c.keys;
    EXPECT_FALSE(r.Has("folian.msm.repack.eq")) << c.keys;
    EXPECT_EQ(ReadFile(dir / "area/a.zip"), ReadFile(zip)) << c.keys;
  }
}

TEST_F(FolianPlace, FailedRepackKeepsTheOriginal) {
  // A repacker that fails after the archive was unpacked, and a file that no archiver reads: in
  // both cases the file is placed exactly as it came, under its own name.
  WriteFile(dir / "in/a.txt", "inside");
  Shell("cd " + Q(dir / "in") + " && zip -q keep.zip a.txt");
  struct Case {
    const char* file;
    bool archiver_fails;
  } cases[] = {{"keep.zip", true}, {"plain.txt", false}};
  Input("plain.txt", "not an archive");
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Repacker BROKEN\n  Folian.FileInfo.Convert Yes\n");
  for (const Case& c : cases) {
    RunResult r = Place((dir / "in" / c.file).string());
    EXPECT_EQ(r.Has("archiver.exec.bad"), c.archiver_fails) << c.file << r.console;
    EXPECT_FALSE(r.Has("folian.msm.repacked")) << c.file;
    EXPECT_FALSE(r.Has("folian.copy.source.error")) << c.file;
    EXPECT_EQ(ReadFile(dir / "area" / c.file), ReadFile(dir / "in" / c.file)) << c.file;
  }
}

TEST_F(FolianPlace, InfAndFileIdDizGoIntoTheArchive) {
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Packer ZIP\n"
            "  Folian.FileInfo.Inf Yes\n  Folian.FileInfo.PackInf Yes\n"
            "  Folian.FileInfo.Inf.Name FILE.INF\n"
            "  Folian.FileInfo.Inf.Dir " +
            (dir / "info").string() +
            "\n  Folian.FileInfo.Inf.Lines \"File @filename\"\n"
            "  Folian.FileInfo.Inf.Lines \"Area @echo\"\n"
            "  Folian.FileInfo.File_Id.Diz Yes\n  Folian.FileInfo.File_Id.Diz.Name FILE_ID.DIZ\n"
            "  Folian.FileInfo.File_Id.Diz.Lines \"@subject\"\n"
            "  Folian.FileInfo.File_Id.Diz.Lines \"\"\n"
            "  Folian.FileInfo.File_Id.Diz.Lines \"@receiver.name\"\n");
  RunResult r = Place(Input("readme.txt", "text\n").string(), "Useful tool v1.0");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_TRUE(r.Has("folian.msm.inf.packed"));
  EXPECT_EQ(r.Find("folian.msm.inf.packed")->args, (std::vector<std::string>{"FILE.INF", "ZIP"}));
  ASSERT_TRUE(r.Has("folian.msm.file_id.diz.packed"));
  EXPECT_EQ(r.Find("folian.msm.file_id.diz.packed")->args,
            (std::vector<std::string>{"FILE_ID.DIZ", "ZIP"}));
  fs::path zip = dir / "area/readme.zip";
  EXPECT_EQ(Shell("unzip -p " + Q(zip) + " FILE.INF"), "File readme.zip\r\nArea FILES.TEST\r\n");
  // The blank template line stays; the line whose macro expanded to nothing is left out.
  EXPECT_EQ(Shell("unzip -p " + Q(zip) + " FILE_ID.DIZ"), "Useful tool v1.0\r\n\r\n");
  EXPECT_EQ(Shell("unzip -p " + Q(zip) + " readme.txt"), "text\n");
  // The separate .inf: first dot-word of the name plus the .inf name's extension.
  EXPECT_EQ(ReadFile(dir / "info/readme.INF"), "File readme.zip\r\nArea FILES.TEST\r\n");
  EXPECT_EQ(r.Find("folian.msm.inf.saved")->args, (std::vector<std::string>{"readme.INF"}));
  // The repack folder holds nothing of this run's description files.
  EXPECT_FALSE(fs::exists(dir / "repack/FILE.INF"));
  EXPECT_FALSE(fs::exists(dir / "repack/FILE_ID.DIZ"));
}

TEST_F(FolianPlace, InfNameRule) {
  Configure(
      "  Folian.FileInfo.Inf Yes\n  Folian.FileInfo.Inf.Name FILE.INF\n"
      "  Folian.FileInfo.Inf.Dir " +
      (dir / "info").string() + "\n  Folian.FileInfo.Inf.Lines \"@filename\"\n");
  struct Case {
    const char* file;
    const char* inf;
  } cases[] = {{"readme.zip", "readme.INF"}, {"archive.tar.gz", "archive.INF"}};
  for (const Case& c : cases) {
    RunResult r = Place(Input(c.file, "data").string());
    ASSERT_TRUE(r.Has("folian.msm.inf.saved")) << c.file;
    EXPECT_EQ(r.Find("folian.msm.inf.saved")->args[0], c.inf);
    EXPECT_EQ(ReadFile(dir / "info" / c.inf), std::string(c.file) + "\r\n");
  }
}

TEST_F(FolianPlace, FilesBbsWithAndWithoutCtrlZ) {
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Folian FILES.BBS\n"
            "  Folian.FileInfo.BBSLines \"@filename  @subject\"\n"
            "  Folian.FileInfo.BBSLines \"@receiver.name\"\n"
            "  Folian.FileInfo.BBSLines \"  | size @size\"\n");
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"missing", "", "new.txt  Fresh\r\n  | size 3\r\n"},
      {"plain", "old.zip  Old one\r\n", "old.zip  Old one\r\nnew.txt  Fresh\r\n  | size 3\r\n"},
      {"ctrl-z", "old.zip  Old one\r\n\x1a",
       "old.zip  Old one\r\nnew.txt  Fresh\r\n  | size 3\r\n"},
  };
  fs::path file = Input("new.txt", "abc");
  for (const Case& c : cases) {
    fs::remove(dir / "area/FILES.BBS");
    if (!c.before.empty()) WriteFile(dir / "area/FILES.BBS", c.before);
    RunResult r = Place(file.string(), "Fresh");
    EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), c.after) << c.name;
    ASSERT_TRUE(r.Has("folian.msm.bbs.updated")) << c.name;
    EXPECT_EQ(r.Find("folian.msm.bbs.updated")->args, (std::vector<std::string>{"FILES.BBS"}));
  }
}

TEST_F(FolianPlace, ListFileAndDirectoryDescription) {
  // Area folder with trailing blanks; a list file per area; the description in the parent.
  std::string area = (dir / "files/NEWECHO").string();
  Configure("  Folian.FileInfo.DirFilename \"" + area +
            "  \"\n"
            "  Folian.FileInfo.List Yes\n  Folian.FileInfo.List.FileName " +
            (dir / "lists/@echo.lst").string() +
            "\n  Folian.FileInfo.DirDesc Yes\n  Folian.FileInfo.DirDesc.FileName DIRS.TXT\n"
            "  Folian.FileInfo.DirDesc.Lines \"@directory - new file echo\"\n");
  RunResult r = Place(Input("x.zip", "zipdata").string());
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.Find("Folian.msm.file.saved")->args, (std::vector<std::string>{"x.zip", area + "/"}));
  EXPECT_EQ(ReadFile(dir / "lists/FILES.TEST.lst"), area + "/x.zip\r\n");
  EXPECT_EQ(ReadFile(dir / "files/DIRS.TXT"), "NEWECHO - new file echo\r\n");
  EXPECT_EQ(r.Find("Folian.msm.dirdesc.updated")->args,
            (std::vector<std::string>{(dir / "files/DIRS.TXT").string()}));
  EXPECT_EQ(r.Find("Folian.msm.list.updated")->args,
            (std::vector<std::string>{(dir / "lists/FILES.TEST.lst").string()}));
}

TEST_F(FolianPlace, RootAreaFolderWritesNoDirectoryDescription) {
  // The root is the drive root of the old system: it has no parent for a description. The file
  // itself does land in "/", so it gets a name of its own and is removed again.
  std::string name = "tv-root-" + dir.path().filename().string() + ".txt";
  std::string desc = "tv-dirs-" + dir.path().filename().string() + ".txt";
  Configure(
      "  Folian.FileInfo.DirFilename /\n  Folian.FileInfo.DirDesc Yes\n"
      "  Folian.FileInfo.DirDesc.FileName " +
      desc + "\n  Folian.FileInfo.DirDesc.Lines \"@directory\"\n");
  RunResult r = Place(Input(name, "root").string());
  fs::remove(fs::path("/") / name);
  EXPECT_TRUE(r.Has("Folian.msm.file.saved")) << r.console;
  EXPECT_FALSE(r.Has("Folian.msm.dirdesc.updated"));
  EXPECT_FALSE(fs::exists(fs::path("/") / desc));
}

TEST_F(FolianPlace, FailingArchiversEndOnlyTheirStep) {
  struct Case {
    const char* packer;
    const char* exit_code;
  } cases[] = {{"BROKEN", "1"}, {"MISSING", "127"}};
  for (const Case& c : cases) {
    Configure("  Folian.FileInfo.DirFilename " + Area() + "\n  Folian.FileInfo.Packer " + c.packer +
              "\n  Folian.FileInfo.Folian FILES.BBS\n"
              "  Folian.FileInfo.BBSLines \"@filename\"\n");
    RunResult r = Place(Input("notes.txt", "plain").string());
    ASSERT_TRUE(r.Has("archiver.exec.bad")) << c.packer << r.console;
    EXPECT_EQ(r.Find("archiver.exec.bad")->args[0], c.exit_code);
    EXPECT_FALSE(r.Has("folian.msm.packed"));
    // Unpacked, but placed and listed under its own name; the work copy is gone.
    EXPECT_EQ(ReadFile(dir / "area/notes.txt"), "plain");
    EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), "notes.txt\r\n");
    EXPECT_FALSE(fs::exists(dir / "state/tmp") && !fs::is_empty(dir / "state/tmp"));
    EXPECT_TRUE(r.Has("Folian.msm.done"));
    fs::remove_all(dir / "area");
  }
}

TEST_F(FolianPlace, AreaFolderThatCannotBeMade) {
  WriteFile(dir / "plainfile", "not a folder");
  std::string bad = (dir / "plainfile/area").string();
  Configure("  Folian.FileInfo.DirFilename " + bad +
            "\n  Folian.FileInfo.Folian FILES.BBS\n  Folian.FileInfo.DirFolian " +
            (dir / "lists").string() +
            "\n  Folian.FileInfo.BBSLines \"@filename\"\n"
            "  Folian.FileInfo.List Yes\n  Folian.FileInfo.List.FileName " +
            (dir / "all.lst").string() + "\n");
  RunResult r = Place(Input("x.txt", "x").string());
  EXPECT_EQ(r.exit_code, 73);
  ASSERT_TRUE(r.Has("folian.file.wrong.dir")) << r.console;
  EXPECT_EQ(r.Find("folian.file.wrong.dir")->args, (std::vector<std::string>{bad + "/"}));
  EXPECT_FALSE(r.Has("Folian.msm.file.saved"));
  // The steps around it still ran.
  EXPECT_EQ(ReadFile(dir / "lists/FILES.BBS"), "x.txt\r\n");
  EXPECT_EQ(ReadFile(dir / "all.lst"), bad + "/x.txt\r\n");
  EXPECT_TRUE(r.Has("Folian.msm.done"));
}

TEST_F(FolianPlace, MissingTemporaryFileIsReportedByEachLaterStep) {
  // An "archiver" whose add command removes the archive it is given: after step 3 the temporary
  // file is gone, and the later steps must cope.
  Configure("  Folian.FileInfo.DirFilename " + Area() +
                "\n  Folian.FileInfo.Inf Yes\n  Folian.FileInfo.PackInf Yes\n"
                "  Folian.FileInfo.Inf.Name FILE.INF\n  Folian.FileInfo.Inf.Dir " +
                (dir / "info").string() +
                "\n  Folian.FileInfo.Inf.Lines \"size @size\"\n"
                "  Folian.FileInfo.Folian FILES.BBS\n  Folian.FileInfo.BBSLines \"@filename\"\n",
            "Archiver EATER\n  Extension eat\n  Add ,rm -f %archive\nEnd\n");
  RunResult r = Place(Input("pkg.eat", "whatever").string());
  // The file never reached the area: the command says so.
  EXPECT_EQ(r.exit_code, 73) << r.console;
  EXPECT_TRUE(r.Has("folian.msm.inf.packed"));
  EXPECT_EQ(ReadFile(dir / "info/pkg.INF"), "size -1\r\n");
  EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), "pkg.eat\r\n");
  ASSERT_TRUE(r.Has("folian.copy.source.error"));
  EXPECT_FALSE(fs::exists(dir / "area/pkg.eat"));
  EXPECT_TRUE(r.Has("Folian.msm.done"));
}

TEST_F(FolianPlace, UnsafeAndLongNames) {
  Configure("  Folian.FileInfo.DirFilename " + Area() +
            "\n  Folian.FileInfo.Packer ZIP\n  Folian.FileInfo.Folian FILES.BBS\n"
            "  Folian.FileInfo.BBSLines \"@filename\"\n");
  // A path with ../ in it: only its last component names the file in the area.
  fs::create_directories(dir / "in/sub");
  Input("up.txt", "up");
  RunResult up = Place((dir / "in/sub/../up.txt").string());
  EXPECT_TRUE(fs::exists(dir / "area/up.zip")) << up.console;

  // A name with a control byte in it is refused by folian itself: nothing is placed or listed.
  fs::remove_all(dir / "area");
  std::string ctl("evil\x01.txt");
  RunResult bad = Place(Input(ctl, "x").string());
  ASSERT_TRUE(bad.Has("folian.bad.filename")) << bad.console;
  EXPECT_EQ(bad.Find("folian.bad.filename")->args, (std::vector<std::string>{ctl}));
  EXPECT_FALSE(bad.Has("folian.msm.packed"));
  EXPECT_FALSE(fs::exists(dir / "area"));
  EXPECT_TRUE(bad.Has("Folian.msm.done"));

  // As long a name as the command line carries (it is cut at 255 bytes): the packer's command
  // line would be longer than a command may be, so packing ends with its own message and the file
  // is placed and listed as it is.
  std::string rel = "in/";
  std::string name(255 - std::string("trelvane place  FILES.TEST").size() - rel.size(), 'n');
  Input(name, "long");
  RunResult longer = RunKernel(dir.path(), {"place", rel + name, "FILES.TEST"});
  EXPECT_TRUE(longer.Has("archiver.command.long")) << longer.console;
  EXPECT_FALSE(longer.Has("folian.msm.packed"));
  EXPECT_EQ(ReadFile(dir / "area" / name), "long");
  EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), name + "\r\n");
  EXPECT_TRUE(fs::is_empty(dir / "in/sub"));
}

TEST_F(FolianPlace, NamesAreRefusedOnlyWhenTheyCannotBeAPlacedFile) {
  // Dots are ordinary bytes in a name; what is refused is a name that is no plain file name, or one
  // that the area's own list and description files bear (any case).
  Configure(
      "  Folian.FileInfo.DirFilename " + Area() +
      "\n  Folian.FileInfo.Folian FILES.BBS\n  Folian.FileInfo.BBSLines \"@filename\"\n"
      "  Folian.FileInfo.Inf.Name FILE.INF\n  Folian.FileInfo.File_Id.Diz.Name FILE_ID.DIZ\n");
  struct Case {
    std::string name;
    int exit_code;
    const char* refusal;  // nullptr: placed
  } cases[] = {
      {"a..b.zip", 0, nullptr},
      {"v1..2_notes.txt", 0, nullptr},
      {"...x", 0, nullptr},
      {"x..", 0, nullptr},
      {"files.bbs", 65, "folian.reserved.filename"},
      {"FILES.BBS", 65, "folian.reserved.filename"},
      {"File_Id.Diz", 65, "folian.reserved.filename"},
      {"file.inf", 65, "folian.reserved.filename"},
      {std::string("bell\x07.txt"), 65, "folian.bad.filename"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "area");
    WriteFile(dir / "area/FILES.BBS", "old.zip\r\n");
    RunResult r = Place(Input(c.name, "content of " + c.name).string());
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.console;
    if (c.refusal == nullptr) {
      EXPECT_EQ(ReadFile(dir / "area" / c.name), "content of " + c.name) << c.name;
      EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), "old.zip\r\n" + c.name + "\r\n") << c.name;
      ASSERT_TRUE(r.Has("Folian.msm.file.saved")) << c.name;
      EXPECT_EQ(r.Find("Folian.msm.file.saved")->args[0], c.name);
    } else {
      ASSERT_TRUE(r.Has(c.refusal)) << c.name << "\n" << r.console;
      EXPECT_EQ(r.Find(c.refusal)->args, (std::vector<std::string>{c.name}));
      EXPECT_EQ(ReadFile(dir / "area/FILES.BBS"), "old.zip\r\n") << c.name;
      EXPECT_EQ(FilesIn(dir / "area"), (std::vector<std::string>{"FILES.BBS"})) << c.name;
      EXPECT_TRUE(r.Has("Folian.msm.done"));
    }
  }
}

TEST_F(FolianPlace, PackingIntoAReservedNameIsRefused) {
  // The name is checked again once packing gave it its new extension.
  Configure("  Folian.FileInfo.DirFilename " + Area() +
                "\n  Folian.FileInfo.Packer ZIP\n  Folian.FileInfo.Folian list.zip\n"
                "  Folian.FileInfo.BBSLines \"@filename\"\n",
            "");
  RunResult r = Place(Input("list.txt", "text").string());
  EXPECT_EQ(r.exit_code, 65) << r.console;
  ASSERT_TRUE(r.Has("folian.reserved.filename"));
  EXPECT_EQ(r.Find("folian.reserved.filename")->args, (std::vector<std::string>{"list.zip"}));
  EXPECT_FALSE(fs::exists(dir / "area"));
}

TEST_F(FolianPlace, AreaFolderWithTrailingBlanksAndListLinesPast255Bytes) {
  // The list folder defaults to the area folder: it must be the trimmed one, not "area   /". A
  // list-file line longer than 255 bytes is written whole, never cut into another path.
  std::string area = (dir / "files").string() + "/";
  area += std::string(120, 'a') + "/";
  area += std::string(245 - area.size(), 'b');
  ASSERT_EQ(area.size(), 245u);
  std::string name = "a-name-of-eighteen";
  Configure("  Folian.FileInfo.DirFilename \"" + area +
            "   \"\n  Folian.FileInfo.Folian FILES.BBS\n  Folian.FileInfo.BBSLines \"@filename\"\n"
            "  Folian.FileInfo.List Yes\n  Folian.FileInfo.List.FileName " +
            (dir / "all.lst").string() + "\n");
  RunResult r = Place(Input(name, "n").string());
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(ReadFile(fs::path(area) / name), "n");
  EXPECT_EQ(ReadFile(fs::path(area) / "FILES.BBS"), name + "\r\n");
  EXPECT_FALSE(fs::exists(area + "   "));
  EXPECT_EQ(ReadFile(dir / "all.lst"), area + "/" + name + "\r\n");
}

TEST_F(FolianPlace, MessageValuesStayOneLineInEveryFileWritten) {
  // A description with line breaks (the subject of a message carries the same) must not start
  // lines of its own in FILES.BBS, the .inf, the FILE_ID.DIZ or DIRS.TXT.
  std::string area = (dir / "files/NEWS").string();
  Configure("  Folian.FileInfo.DirFilename " + area +
            "\n  Folian.FileInfo.Packer ZIP\n  Folian.FileInfo.Folian FILES.BBS\n"
            "  Folian.FileInfo.BBSLines \"@filename @subject\"\n"
            "  Folian.FileInfo.Inf Yes\n  Folian.FileInfo.Inf.Name FILE.INF\n"
            "  Folian.FileInfo.Inf.Dir " +
            (dir / "info").string() +
            "\n  Folian.FileInfo.Inf.Lines \"Desc @subject\"\n"
            "  Folian.FileInfo.File_Id.Diz Yes\n  Folian.FileInfo.File_Id.Diz.Name FILE_ID.DIZ\n"
            "  Folian.FileInfo.File_Id.Diz.Lines \"@subject\"\n"
            "  Folian.FileInfo.DirDesc Yes\n  Folian.FileInfo.DirDesc.FileName DIRS.TXT\n"
            "  Folian.FileInfo.DirDesc.Lines \"@directory @subject\"\n");
  std::string forged = "Nice\r\nevil.zip Fake entry\nReplaces *\x1a";
  std::string flat = "Nice  evil.zip Fake entry Replaces * ";
  RunResult r = Place(Input("tool.txt", "line one\r\nline two\r\n").string(), forged);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(ReadFile(fs::path(area) / "FILES.BBS"), "tool.zip " + flat + "\r\n");
  EXPECT_EQ(ReadFile(dir / "info/tool.INF"), "Desc " + flat + "\r\n");
  EXPECT_EQ(ReadFile(dir / "files/DIRS.TXT"), "NEWS " + flat + "\r\n");
  fs::path zip = fs::path(area) / "tool.zip";
  EXPECT_EQ(Shell("unzip -p " + Q(zip) + " FILE_ID.DIZ"), flat + "\r\n");
  // The file itself keeps its own line ends.
  EXPECT_EQ(Shell("unzip -p " + Q(zip) + " tool.txt"), "line one\r\nline two\r\n");
}

TEST_F(FolianPlace, MailOnlyNodeNeedsNoFileKeys) {
  // No folian or hatcher key at all, the plug-ins of this build: they start with their repack
  // folders in the state folder, and mail commands end well.
  WriteConfig(dir.path());
  for (const char* command : {"scan", "import"}) {
    RunResult r = RunKernel(dir.path(), {command});
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.console;
    EXPECT_FALSE(r.Has("Folian.Bad.Repack.Dir")) << command;
    EXPECT_FALSE(r.Has("Hatcher.Bad.Repack.Dir")) << command;
    EXPECT_FALSE(r.Has("kernel.error.marked")) << command;
  }
  EXPECT_TRUE(fs::is_directory(dir / "state/repack/folian"));
  EXPECT_TRUE(fs::is_directory(dir / "state/repack/hatcher"));

  // And a file is placed with the default repack folder doing the packing.
  Configure("  Folian.FileInfo.DirFilename " + Area() + "\n  Folian.FileInfo.Packer ZIP\n");
  std::string cfg = ReadFile(dir / "trelvane.cfg");
  size_t key = cfg.find("Folian.Repack.Directory");
  ASSERT_NE(key, std::string::npos);
  cfg.erase(key, cfg.find('\n', key) - key + 1);
  WriteFile(dir / "trelvane.cfg", cfg);
  RunResult placed = Place(Input("doc.txt", "doc").string());
  EXPECT_EQ(placed.exit_code, 0) << placed.console;
  EXPECT_EQ(Shell("unzip -p " + Q(dir / "area/doc.zip") + " doc.txt"), "doc");
}

TEST_F(FolianPlace, StartUpNeedsTheRepackFolder) {
  WriteFile(dir / "plainfile", "x");
  struct Case {
    std::string value;
  } cases[] = {{""}, {(dir / "plainfile/repack").string()}};
  for (const Case& c : cases) {
    WriteConfig(dir.path(), "Plugin FOLIAN\nFolian.Repack.Directory " + c.value + "\n");
    RunResult r = RunKernel(dir.path(), {"place", Input("a.txt", "a").string(), "X"});
    EXPECT_TRUE(r.Has("Folian.Bad.Repack.Dir")) << c.value;
    EXPECT_FALSE(r.Has("folian.msm.start"));
    EXPECT_EQ(r.exit_code, 78) << c.value;
    ASSERT_TRUE(r.Has("kernel.command.needs")) << c.value;
    EXPECT_EQ(r.Find("kernel.command.needs")->args, (std::vector<std::string>{"place", "FOLIAN"}));
    // A command that does not need folian is not made fatal by it.
    RunResult scan = RunKernel(dir.path(), {"scan"});
    EXPECT_TRUE(scan.Has("kernel.plugin.disabled")) << c.value;
    EXPECT_EQ(scan.exit_code, 0) << c.value << "\n" << scan.console;
  }
}

}  // namespace
}  // namespace tv::test
