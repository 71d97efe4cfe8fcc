// The USER, SCANNER and ARCHIVER clients against the kernel's own services, in this process: a real
// configuration is loaded, the raw log is read back, commands run through a launcher record that
// starts /bin/sh as the launcher does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "kernel/config.h"
#include "kernel/handle_table.h"
#include "kernel/kernel_state.h"
#include "kernel/log.h"
#include "kernel/records.h"
#include "kernel/services/builtin_services.h"
#include "tests/support/harness.h"
#include "trelvane/archiver_client.h"
#include "trelvane/kernel.h"
#include "trelvane/scanner_client.h"
#include "trelvane/short_string.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

// Launcher callback: the command arrives as a length-prefixed string, with command[0] holding the
// length and the text following it. A negative harness result, meaning the shell could not be run,
// is reported as 127.
int32_t RunShell(const uint8_t* command) {
  int code = test::RunShell(std::string(reinterpret_cast<const char*>(command + 1), command[0]));
  return code < 0 ? 127 : code;
}

// Appended to the test configuration. Flags go to a "flags" folder, and the stock archivers are
// included from the source tree. TEST entries take the form folder,command, and each one drives a
// single failure or check: Add exits with 2, AddDir has no comma, Extract names a folder that does
// not exist, and ExtractAll writes its working directory to where.txt.
constexpr char kExtraConfig[] = R"(Flags.Dir flags
Include @SRC@/examples/conf/archivers.cfg
Archiver TEST
  Extension tst
  Add       ,exit 2
  AddDir    no comma here
  Extract   /nonexistent/folder/for/sure,true
  ExtractAll %target,pwd > where.txt
End
)";

// Each test gets a fresh kernel, a configuration and raw log in its own temporary folder, and a
// launcher record whose commands run through RunShell.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    kernelInit();
    std::string extra = kExtraConfig;
    // The placeholder "@SRC@" is 5 bytes long; it is replaced with the source directory so that
    // the Include line finds archivers.cfg.
    extra.replace(extra.find("@SRC@"), 5, TV_SOURCE_DIR);
    fs::path cfg = test::WriteConfig(dir_.path(), extra);
    std::string error;
    ASSERT_TRUE(ConfigLoad(cfg.string(), &error)) << error;
    LogOpen({"", (dir_ / "raw.log").string(), ""});
    record_.executeCommand = RunShell;
    // Services that run commands reach the launcher through this record, so it must be set before
    // any test body runs; TearDown clears it.
    tv::kernel::Run().record = &record_;
    // Kept so that TearDown can check no service call left the process in another working
    // directory.
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    EXPECT_EQ(fs::current_path(), cwd_);
    // Services are stopped while the log is still open, so anything the stop steps log (such as
    // duplicates left over) is still written.
    ServicesStop();
    LogClose();
    ConfigReset();
    tv::kernel::Run().record = nullptr;
  }
  std::vector<test::RawLogLine> Log() { return test::ReadRawLog(dir_ / "raw.log"); }
  // Each failure path logs its own id, so tests count entries by id rather than matching message
  // text.
  int LogCount(std::string_view id) {
    auto log = Log();
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const test::RawLogLine& l) { return l.id == id; }));
  }

  test::TempDir dir_;
  LauncherRecord record_{};
  fs::path cwd_;
};

// ---------------------------------------------------------------------------------------------
// USER

TEST_F(Services, UserCrc) {
  test::WriteFile(dir_ / "check.txt", "123456789");
  EXPECT_TRUE(user::UserPresent());
  EXPECT_EQ(user::UserFileCrc((dir_ / "check.txt").string()), 0xCBF43926u);
  EXPECT_EQ(k::VarGet("User.Filename"), (dir_ / "check.txt").string());
  EXPECT_FALSE(user::UserCrcFailed());

  EXPECT_EQ(user::UserFileCrc((dir_ / "missing.txt").string()), 0u);
  // The errno is stored as decimal text; 2 here.
  EXPECT_EQ(k::VarGet("User.Crc32.Error"), "2");  // ENOENT
  EXPECT_TRUE(user::UserCrcFailed());
  EXPECT_EQ(LogCount("user.crc.failed"), 1);
  // An empty value, non-numeric text, "0" or a number followed by junk all count as no failure.
  for (const char* text : {"", "abc", "0", " 12x"}) {
    k::VarSet("User.Crc32.Error", text);
    EXPECT_FALSE(user::UserCrcFailed()) << '"' << text << '"';
  }
}

TEST_F(Services, UserMacros) {
  TvHandle set = user::UserMacrosNew();
  ASSERT_NE(set, 0u);
  user::UserMacroAdd(set, "@inbound", "/in");
  // Each add also leaves the set handle, the name and the text in the User.Macros variables.
  EXPECT_EQ(k::VarGet("User.Macros"), PointerText(set));
  EXPECT_EQ(k::VarGet("User.Macros.ID"), "@inbound");
  EXPECT_EQ(k::VarGet("User.Macros.Data"), "/in");
  user::UserMacroAdd(set, "@inboundslash", "/in/");
  user::UserMacroAdd(set, "@nothing", "");
  // The longest name wins in any case: "@INBOUNDslash" becomes "/in/" and the following "@inbound"
  // becomes "/in", giving "/in//in x".
  EXPECT_EQ(user::UserMacrosExpand(set, "@INBOUNDslash@inbound x"), "/in//in x");
  EXPECT_FALSE(user::UserMacrosEmptyLine(set));
  // Two blanks, an empty text and one blank leave three blanks, so the line is reported as one to
  // drop.
  EXPECT_EQ(user::UserMacrosExpand(set, "  @nothing "), "   ");
  EXPECT_TRUE(user::UserMacrosEmptyLine(set));
  // No send: the flag is whatever the last expansion left.
  k::VarSet("User.Macros.Emptyline", "No");
  EXPECT_FALSE(user::UserMacrosEmptyLine(set));

  // Removing a macro (0x5013 and 0x501E), and the refused routine macro (0x5012).
  k::VarSet("User.Macros", PointerText(set));
  k::VarSet("User.Macros.ID", "@INBOUNDSLASH");
  k::SrvExecute("USER", user::kMacroRemove, 0);
  // With the longer name gone, "@inbound" matches at the start and "slash" stays as it is:
  // "/inslash".
  EXPECT_EQ(user::UserMacrosExpand(set, "@inboundslash"), "/inslash");
  k::VarSet("User.Macros", PointerText(set));
  k::VarSet("User.Macros.ID", "@code");
  k::VarSet("User.Macros.Func", "1234:00C8");
  k::SrvExecute("USER", user::kMacroAddRoutine, 0);
  EXPECT_EQ(LogCount("user.macro.routine.refused"), 1);
  EXPECT_EQ(user::UserMacrosExpand(set, "@code"), "@code");

  user::UserMacrosFree(set);
  EXPECT_EQ(HandleFind(set, HandleKind::kMacroSet), nullptr);
  // A freed or forged handle changes nothing and crashes nothing.
  EXPECT_EQ(user::UserMacrosExpand(set, "@inbound"), "@inbound");
  EXPECT_EQ(user::UserMacrosExpand(0x12345678, "@inbound"), "@inbound");
  user::UserMacrosFree(set);
}

TEST_F(Services, UserNamesAndLines) {
  std::set<std::string> names;
  // Each '?' is filled so that 1000 calls give 1000 different names; a pattern without '?' comes
  // back unchanged.
  for (int i = 0; i < 1000; ++i) names.insert(user::UserUnique("tic?????.tic"));
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_EQ(user::UserUnique("fixed.tic"), "fixed.tic");
  EXPECT_EQ(user::UserInvLine("\x01PATH: 5020/1"), "@PATH: 5020/1");
  EXPECT_EQ(user::UserInvLine("SEEN-BY: 5020/1"), "SEEN+BY: 5020/1");
  EXPECT_EQ(user::User83("readme.txt"), "README.TXT");
  // The test expects the path parts to be dropped, the blank turned into '_' and the counter put
  // before the extension: "a/../b c.txt" with 7 gives "b_c_7.txt".
  k::VarSet("User.FName", "a/../b c.txt");
  k::VarSet("User.Counter", "7");
  k::SrvExecute("USER", user::kCountedName, 0);
  EXPECT_EQ(k::VarGet("User.FName"), "b_c_7.txt");
  k::VarSet("User.Subj", "  Re: x  ");
  k::SrvExecute("USER", user::kSubj, 0);
  EXPECT_EQ(k::VarGet("User.Subj"), "Re: x");
}

TEST_F(Services, UserMsgIdsAcrossRuns) {
  std::set<std::string> seen;
  std::string last;
  for (int run = 0; run < 2; ++run) {
    // The first run uses up many reserved blocks. The second follows within the same second, so it
    // must continue after the stored value, because the clock floor alone would repeat serials.
    for (int i = 0; i < (run == 0 ? 100000 : 100); ++i) {
      std::string id = user::UserMsgId();
      ASSERT_EQ(id.size(), 8u);
      ASSERT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
      ASSERT_GT(id, last);  // fixed width: text order is number order
      ASSERT_TRUE(seen.insert(id).second);
      last = id;
    }
    // Ending the run gives back the unused part of the block, so the second run starts right after
    // the last serial handed out.
    ServicesStop();  // the end of a run; the next run follows within the same second
  }
  EXPECT_TRUE(fs::exists(dir_ / "state" / "msgid.serial"));
  EXPECT_EQ(LogCount("user.msgid.state"), 0);
}

TEST_F(Services, UserFlags) {
  user::UserFlag("postor.flg");
  EXPECT_TRUE(fs::exists(dir_ / "flags" / "postor.flg"));
  // A parent reference, an absolute path and ".." would each leave the flags folder; each is
  // refused and logged once.
  for (const char* bad : {"../escaped.flg", "/tmp/abs.flg", ".."}) user::UserFlag(bad);
  EXPECT_EQ(LogCount("user.flag.refused"), 3);
  EXPECT_FALSE(fs::exists(dir_ / "escaped.flg"));
  // An empty flag asks for nothing: no file, no complaint.
  user::UserFlag("");
  EXPECT_EQ(LogCount("user.flag.refused"), 3);
}

// ---------------------------------------------------------------------------------------------
// SCANNER

MessageRecord* SampleRecord() {
  // The text list holds a nil line between two texts, so copies must keep nil lines apart from
  // empty texts.
  MessageRecord* r = RecordNew();
  ToPas("Sender", r->fromName);
  ToPas("All", r->toName);
  ToPas("Subject", r->subject);
  ToPas("R50.SYSOP", r->areaTag);
  r->fromAddr[0] = 2;
  r->fromAddr[1] = 5020;
  r->fromAddr[2] = 1;
  r->areaBlock = 77;
  k::ListAddText(r->text, "\x01MSGID: 2:5020/1 12345678");
  listAdd(r->text, 0);  // a nil line
  k::ListAddText(r->text, "Body");
  return r;
}

void ExpectSameContent(const MessageRecord& a, const MessageRecord& b) {
  // Compares the raw bytes from 4 up to 1316, then areaBlock, then every text line by nil state
  // and content, because each record owns a different list handle.
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(&a) + 4,
                           reinterpret_cast<const uint8_t*>(&b) + 4, 1316 - 4));
  EXPECT_EQ(a.areaBlock, b.areaBlock);
  ASSERT_EQ(listCount(a.text), listCount(b.text));
  for (int i = 1; i <= listCount(a.text); ++i) {
    EXPECT_EQ(k::ListIsNil(a.text, i), k::ListIsNil(b.text, i)) << i;
    EXPECT_EQ(k::ListAt(a.text, i), k::ListAt(b.text, i)) << i;
  }
}

TEST_F(Services, ScannerDupeFreeCopy) {
  MessageRecord* original = SampleRecord();
  // Preparing a scanned message resets its kill flag to "No".
  PrepareScannedMessage();
  EXPECT_EQ(k::VarGet("Scanner.Message.Kill"), "No");
  EXPECT_FALSE(ScannedMessageKilled());

  MessageRecord* dupe = scanner::ScannerDupe(original);
  ASSERT_NE(dupe, nullptr);
  EXPECT_NE(dupe, original);
  // The duplicate is published by its handle in the type field, and recordOf maps that handle back
  // to the same record.
  EXPECT_EQ(k::VarGet("Scanner.Dupe"), PointerText(dupe->type));
  EXPECT_EQ(recordOf(dupe->type), dupe);
  EXPECT_NE(dupe->text, original->text);
  ExpectSameContent(*original, *dupe);

  // Change the original, then restore it from the duplicate.
  ToPas("Changed", original->subject);
  k::ListAddText(original->text, "extra");
  TvHandle own_text = original->text;
  // Restoring from the duplicate sets the copy variables, then copies the content into the
  // original while it keeps its own list handle and record handle.
  scanner::ScannerCopy(dupe, original);
  EXPECT_EQ(k::VarGet("Scanner.Copy.Source"), PointerText(dupe->type));
  EXPECT_EQ(k::VarGet("Scanner.Copy.Destination"), PointerText(original->type));
  ExpectSameContent(*dupe, *original);
  EXPECT_EQ(original->text, own_text);
  EXPECT_EQ(recordOf(original->type), original);

  scanner::ScannerFree(dupe);
  EXPECT_EQ(LogCount("scanner.free.bad"), 0);
  // Three refusals: the duplicate freed a second time, a record that was never duplicated, and
  // null; the original stays live.
  scanner::ScannerFree(dupe);      // twice
  scanner::ScannerFree(original);  // never duplicated: the kernel's own
  scanner::ScannerFree(nullptr);
  EXPECT_EQ(LogCount("scanner.free.bad"), 3);
  EXPECT_EQ(recordOf(original->type), original);

  // A copy onto or from something that is no live record is refused.
  k::VarSet("Scanner.Copy.Source", PointerText(original->type));
  // A handle text that names no record makes Copy refuse and log.
  k::VarSet("Scanner.Copy.Destination", "DEAD:BEEF");
  k::SrvExecute("SCANNER", scanner::kCopy, 0);
  EXPECT_EQ(LogCount("scanner.copy.bad"), 1);
  // The address of a local handle variable is no live record, so the duplicate request answers
  // null and logs.
  EXPECT_EQ(scanner::ScannerDupe(reinterpret_cast<MessageRecord*>(&own_text)), nullptr);
  EXPECT_EQ(LogCount("scanner.dupe.bad"), 1);
  RecordFree(original);
}

TEST_F(Services, ScannerAdd) {
  // Clears any messages left from earlier adds, so the next take sees only this one.
  TakeAddedMessages();
  TvHandle list = listCreate();
  k::ListAddText(list, "line 1");
  listAdd(list, 0);
  k::ListAddText(list, "line 3");
  scanner::ScannerAdd("From", "To", "Subj", "R50.COPY", FtnAddress{}, FtnAddress{2, 5020, 9, 1},
                      list);
  // An empty address is shown as "?:?/?.?".
  EXPECT_EQ(k::VarGet("Scanner.Add.iFromAddress"), "?:?/?.?");
  EXPECT_EQ(k::VarGet("Scanner.Add.iToAddress"), "2:5020/9.1");
  EXPECT_EQ(HandleFind(list, HandleKind::kList), nullptr);  // the service freed it
  std::vector<AddedMessage> added = TakeAddedMessages();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].from_name, "From");
  EXPECT_EQ(added[0].to_name, "To");
  EXPECT_EQ(added[0].subject, "Subj");
  EXPECT_EQ(added[0].area, "R50.COPY");
  EXPECT_EQ(added[0].from, FtnAddress{});
  EXPECT_EQ(added[0].to, (FtnAddress{2, 5020, 9, 1}));
  // The nil line arrives as an empty string.
  EXPECT_EQ(added[0].lines, (std::vector<std::string>{"line 1", "", "line 3"}));

  // A list handle that names no list is refused and logged, and nothing is delivered.
  scanner::ScannerAdd("a", "b", "c", "AREA", FtnAddress{}, FtnAddress{}, 0xBAD0BAD0);
  EXPECT_EQ(LogCount("scanner.add.bad"), 1);
  EXPECT_TRUE(TakeAddedMessages().empty());
}

// ---------------------------------------------------------------------------------------------
// ARCHIVER

TEST_F(Services, ArchiverQuestions) {
  EXPECT_TRUE(archiver::ArchiverPresent());
  EXPECT_EQ(archiver::ArchiverForExtension("ZIP"), "ZIP");
  EXPECT_EQ(archiver::ArchiverForExtension("arj"), "ARJ");
  EXPECT_EQ(archiver::ArchiverForExtension("rar"), "");
  EXPECT_EQ(archiver::ExtensionOfArchiver("7z"), "7z");
  EXPECT_EQ(archiver::ExtensionOfArchiver("NOSUCH"), "");
  EXPECT_TRUE(archiver::ArchiverDefined("arj"));
  EXPECT_FALSE(archiver::ArchiverDefined("RAR"));
  // Only the extension of the last path part counts, so a folder named "in.zip" does not make its
  // file an archive.
  EXPECT_TRUE(archiver::IsArchive("/files/in.box/FILE.ZIP"));
  EXPECT_FALSE(archiver::IsArchive("/files/in.zip/file"));
  EXPECT_FALSE(archiver::IsArchive("noext"));
  EXPECT_EQ(archiver::ArchiverCommand("TEST", archiver::kAddFile), " ,exit 2");
  EXPECT_EQ(archiver::ArchiverCommand("NOSUCH", archiver::kAddFile), "");
}

TEST_F(Services, ArchiverPacksAndUnpacksRealFiles) {
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
  // For each stock archiver: one file is packed and unpacked whole, then extracted by name, and a
  // tree with a subfolder is packed and unpacked; the CRLF in note.txt must survive.
  for (const char* arc : {"ZIP", "ARJ", "7Z"}) {
    SCOPED_TRACE(arc);
    fs::path src = dir_ / arc / "src";
    fs::path out = dir_ / arc / "out";
    fs::create_directories(out);
    test::WriteFile(src / "data.bin", bytes);
    test::WriteFile(src / "sub" / "note.txt", "note\r\n");
    std::string archive = (dir_ / arc / "one.").string() + archiver::ExtensionOfArchiver(arc);
    ASSERT_TRUE(archiver::PackFile(arc, archive, (src / "data.bin").string()));
    ASSERT_TRUE(archiver::UnpackAll(arc, archive, out.string()));
    EXPECT_EQ(test::ReadFile(out / "data.bin"), bytes);

    fs::path out2 = dir_ / arc / "out2";
    fs::create_directories(out2);
    ASSERT_TRUE(archiver::UnpackFile(arc, archive, out2.string(), "data.bin"));
    EXPECT_EQ(test::ReadFile(out2 / "data.bin"), bytes);

    std::string tree = (dir_ / arc / "tree.").string() + archiver::ExtensionOfArchiver(arc);
    fs::path out3 = dir_ / arc / "out3";
    fs::create_directories(out3);
    ASSERT_TRUE(archiver::PackDirectory(arc, tree, src.string()));
    ASSERT_TRUE(archiver::UnpackAll(arc, tree, out3.string()));
    EXPECT_EQ(test::ReadFile(out3 / "sub" / "note.txt"), "note\r\n");
  }
  EXPECT_EQ(LogCount("archiver.exec.bad"), 0);
}

TEST_F(Services, ArchiverFileNamesNeverBecomeCommands) {
  fs::path src = dir_ / "src";
  // Names with shell syntax and % placeholders must reach the archiver as plain file names and
  // come back out with their content.
  const std::string names[] = {"x; touch PWNED", "$(touch PWNED)", "`touch PWNED`", "it's %archive",
                               "a%filename&touch PWNED"};
  for (const char* arc : {"ZIP", "ARJ"}) {
    SCOPED_TRACE(arc);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      test::WriteFile(src / name, "payload " + name);
      fs::path out = dir_ / (std::string(arc) + "-out");
      fs::remove_all(out);
      fs::create_directories(out);
      fs::path archive = dir_ / (std::string(arc) + ".box");
      fs::remove(archive);
      // Run from inside the folder so that a command that got loose would land here.
      fs::current_path(src);
      bool packed = archiver::PackFile(arc, archive.string(), (src / name).string());
      bool unpacked = archiver::UnpackAll(arc, archive.string(), out.string());
      fs::current_path(cwd_);
      EXPECT_TRUE(packed);
      EXPECT_TRUE(unpacked);
      EXPECT_EQ(test::ReadFile(out / name), "payload " + name);
    }
  }
  // Searches the whole temporary tree, not just the folders used, for a file that a command could
  // have created.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename(), "PWNED") << e.path();
  EXPECT_FALSE(fs::exists(cwd_ / "PWNED"));
}

TEST_F(Services, ArchiverFailuresAndWorkingDirectory) {
  fs::path target = dir_ / "target";
  fs::create_directories(target);
  // ExtractAll of TEST runs `pwd` in %target: the working directory is the target, not upper-cased.
  EXPECT_TRUE(archiver::UnpackAll("TEST", "whatever.tst", target.string()));
  EXPECT_EQ(test::ReadFile(target / "where.txt"), target.string() + "\n");

  EXPECT_FALSE(archiver::PackFile("TEST", "x.tst", "f"));  // exit 2
  auto log = Log();
  auto bad = std::find_if(log.begin(), log.end(),
                          [](const test::RawLogLine& l) { return l.id == "archiver.exec.bad"; });
  ASSERT_NE(bad, log.end());
  // The log entry holds the exit code and the command text after the comma.
  EXPECT_EQ(bad->args, (std::vector<std::string>{"2", "exit 2"}));

  // AddDir has no comma, so no command is found and archiver.command.empty is logged.
  EXPECT_FALSE(archiver::PackDirectory("TEST", "x.tst", dir_.path().string()));  // no comma
  EXPECT_EQ(LogCount("archiver.command.empty"), 1);
  EXPECT_FALSE(archiver::UnpackFile("TEST", "x.tst", target.string(), "f"));  // no such folder
  EXPECT_EQ(LogCount("archiver.dir.bad"), 1);
  EXPECT_FALSE(archiver::UnpackAll("NOSUCH", "x.zip", target.string()));  // unknown archiver
  // A 300-byte file name makes the command too long; the call fails and logs
  // archiver.command.long.
  std::string long_name(300, 'n');
  EXPECT_FALSE(archiver::PackFile("ZIP", "/tmp/x.zip", "/tmp/" + long_name));
  EXPECT_EQ(LogCount("archiver.command.long"), 1);
}

}  // namespace
}  // namespace tv::kernel
