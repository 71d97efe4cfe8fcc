// A command run by root on a node whose StateDir belongs to another user (the package's user
// trelvane, whom the units run as) works as that user: the files it writes are the owner's, so
// the owner's next run still opens them, and `check` finds the folders that user cannot write.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::RawLogLine;
using test::RunResult;
using test::TempDir;

std::string Dump(const std::vector<RawLogLine>& log) {
  std::string out;
  for (const RawLogLine& l : log) {
    out += l.id;
    for (const std::string& a : l.args) out += " | " + a;
    out += "\n";
  }
  return out;
}

const RawLogLine* Find(const std::vector<RawLogLine>& log, std::string_view id) {
  for (const RawLogLine& l : log)
    if (l.id == id) return &l;
  return nullptr;
}

uid_t OwnerOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A node in `dir` (open to everyone for reading) whose log, state and inbound belong to `uid`;
// its outbound is root's, 0755. Answers the configuration's path.
fs::path MakeNode(const fs::path& dir, uid_t uid, gid_t gid) {
  EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
  for (const char* folder : {"log", "state", "inbound", "outbound"}) {
    fs::create_directories(dir / folder);
    if (std::string(folder) != "outbound") {
      EXPECT_EQ(chown((dir / folder).c_str(), uid, gid), 0);
    }
  }
  fs::path cfg = dir / "trelvane.cfg";
  test::WriteFile(cfg, "LogFile " + (dir / "log/trelvane.log").string() + "\nLog.Raw " +
                           (dir / "log/raw.log").string() + "\nStateDir " +
                           (dir / "state").string() + "\nLanguage " +
                           (fs::path(TV_BUILD_DIR) / "lib" / "english.lng").string() +
                           "\nAddress 2:5020/9999\nInbound " + (dir / "inbound").string() +
                           "\nOutbound " + (dir / "outbound").string() + "\n");
  return cfg;
}

TEST(NodeOwner, RootWorksAsTheOwnerOfStateDir) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root and as another user";
  struct passwd* pw = getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  TempDir dir;
  fs::path cfg = MakeNode(dir.path(), uid, gid);

  // `check` by root: the log is the owner's, and the outbound the owner cannot write is found.
  RunResult check = test::RunKernel(dir.path(), {"-c", cfg.string(), "check"});
  std::vector<RawLogLine> log = test::ReadRawLog(dir / "log/raw.log");
  const RawLogLine* as = Find(log, "kernel.run.as");
  ASSERT_NE(as, nullptr) << check.console << Dump(log);
  EXPECT_EQ(as->args, (std::vector<std::string>{pw->pw_name, (dir / "state").string()}));
  bool outbound_found = false;
  for (const RawLogLine& l : log)
    if (l.id == "config.path.unwritable" && l.args.size() >= 4 && l.args[2] == "Outbound" &&
        l.args[3] == (dir / "outbound").string())
      outbound_found = true;
  EXPECT_TRUE(outbound_found) << Dump(log);
  EXPECT_EQ(check.exit_code, 78);
  EXPECT_EQ(OwnerOf(dir / "log/trelvane.log"), uid);
  EXPECT_EQ(OwnerOf(dir / "log/raw.log"), uid);

  // Runs by root and by the owner, in turn: each one's run lock and log stay the owner's.
  ASSERT_EQ(chown((dir / "outbound").c_str(), uid, gid), 0);
  EXPECT_EQ(test::RunKernel(dir.path(), {"-q", "-c", cfg.string(), "import"}).exit_code, 0);
  RunResult owner = test::RunKernelAs(dir.path(), static_cast<int>(uid), static_cast<int>(gid),
                                      {"-q", "-c", cfg.string(), "import"});
  EXPECT_EQ(owner.exit_code, 0) << owner.console;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "state"))
    EXPECT_EQ(OwnerOf(entry.path()), uid) << entry.path();
}

TEST(NodeOwner, RootRefusesWhenTheOwnerIsNoUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // An id no user has: the run cannot become the owner, and writes nothing as root.
  uid_t ghost = 2000000000;
  while (getpwuid(ghost) != nullptr) ++ghost;
  TempDir dir;
  fs::path cfg = MakeNode(dir.path(), ghost, ghost);
  RunResult r = test::RunKernel(dir.path(), {"-c", cfg.string(), "import"});
  EXPECT_EQ(r.exit_code, 77) << r.console;
  EXPECT_NE(r.console.find((dir / "state").string()), std::string::npos) << r.console;
  EXPECT_FALSE(fs::exists(dir / "log/trelvane.log"));
  EXPECT_TRUE(fs::is_empty(dir / "state"));
}

}  // namespace
}  // namespace tv
