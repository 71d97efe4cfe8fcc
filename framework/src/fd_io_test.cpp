/*
 * Tests for the descriptor helpers and for AtomicFile's commit and permission behavior, each
 * working in a fresh TempDir from the test harness. They check that UniqueFd closes a descriptor
 * exactly once across moves and Release, that whole reads and writes cover multi-megabyte buffers
 * and stop at end of file, that failures come back as errno values, and that MakeDirs and
 * SyncFolder give the expected codes for nested, existing, file and empty paths.
 */
#include "trelvane/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/harness.h"
#include "trelvane/file_io.h"

namespace tv::files {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

bool IsOpen(int fd) {
  // F_GETFD fails on a closed descriptor, so this tells whether fd is open without touching its
  // offset.
  return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    // After two moves only c owns raw, so raw stays open until the block ends and c's destructor
    // closes it.
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  UniqueFd kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int released = kept.Release();
  EXPECT_FALSE(kept.valid());
  // Close on an empty wrapper returns 0 and must not close the released descriptor.
  EXPECT_EQ(kept.Close(), 0);
  EXPECT_TRUE(IsOpen(released));
  UniqueFd again(released);
  EXPECT_EQ(again.Close(), 0);
  EXPECT_FALSE(IsOpen(released));
}

TEST(WholeReadsAndWrites, PlainAndPositioned) {
  TempDir dir;
  std::string path = (dir / "data.bin").string();
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  // An odd size a little over 3 MiB with an index-dependent pattern, so a dropped or misplaced
  // chunk shows in the comparison.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
  ASSERT_EQ(WriteAll(fd.get(), big.data(), big.size()), 0);
  // A zero-length write skips the loop and returns 0.
  EXPECT_EQ(WriteAll(fd.get(), "", 0), 0);
  ASSERT_EQ(PwriteAll(fd.get(), "XYZ", 3, 10), 0);
  // The positioned write leaves the descriptor's offset at the end.
  ASSERT_EQ(WriteAll(fd.get(), "end", 3), 0);
  std::string want = big + "end";
  want.replace(10, 3, "XYZ");
  EXPECT_EQ(ReadFile(dir / "data.bin"), want);

  // The buffer is 100 bytes longer than the file, so the read has to stop at end of file instead
  // of filling it.
  std::string back(want.size() + 100, '?');
  // got starts at 1 to show that ReadAll resets it.
  size_t got = 1;
  ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
  ASSERT_EQ(ReadAll(fd.get(), back.data(), back.size(), &got), 0);
  EXPECT_EQ(got, want.size());  // the end of the file ends a whole read
  EXPECT_EQ(back.substr(0, got), want);

  char part[6];
  ASSERT_EQ(PreadAll(fd.get(), part, sizeof part, 8, &got), 0);
  EXPECT_EQ(std::string(part, got), want.substr(8, 6));
  // Six bytes asked for two before the end return only the two that exist.
  ASSERT_EQ(PreadAll(fd.get(), part, sizeof part, static_cast<off_t>(want.size()) - 2, &got), 0);
  EXPECT_EQ(std::string(part, got), "nd");
}

TEST(WholeReadsAndWrites, FailuresAnswerTheErrno) {
  TempDir dir;
  WriteFile(dir / "r.txt", "text");
  UniqueFd read_only(open((dir / "r.txt").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd write_only(open((dir / "r.txt").c_str(), O_WRONLY | O_CLOEXEC));
  char buffer[4];
  // got starts at 9 to show a failed ReadAll still leaves it 0.
  size_t got = 9;
  EXPECT_EQ(WriteAll(read_only.get(), "x", 1), EBADF);
  EXPECT_EQ(PwriteAll(read_only.get(), "x", 1, 0), EBADF);
  EXPECT_EQ(ReadAll(write_only.get(), buffer, sizeof buffer, &got), EBADF);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(PreadAll(write_only.get(), buffer, sizeof buffer, 0, &got), EBADF);

  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd reader(pipe_fds[0]), writer(pipe_fds[1]);
  // A pipe has no position, so pwrite fails with ESPIPE.
  EXPECT_EQ(PwriteAll(writer.get(), "x", 1, 0), ESPIPE);
  // With the read end closed the next write fails with EPIPE; SIGPIPE is ignored around it so the
  // signal does not end the test process, then the old handler is restored.
  reader.Reset();
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(WriteAll(writer.get(), "x", 1), EPIPE);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(MakeDirs, MakesEveryMissingFolder) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  std::string base = dir.path().string();
  struct Case {
    const char* name;
    std::string path;
    int want;
  } cases[] = {
      {"nested", base + "/a/b/c", 0},
      {"already there", base + "/a/b", 0},
      {"trailing slash and doubled slash", base + "/d//e/", 0},
      {"through a file", base + "/file/sub", ENOTDIR},
      {"the file itself", base + "/file", ENOTDIR},
      {"empty", "", ENOENT},
  };
  // Cases run in order in one folder: "already there" follows "nested"; "through a file" fails in
  // mkdir of base/file/sub, while "the file itself" passes mkdir's EEXIST and fails in the final
  // folder check.
  for (const Case& c : cases) {
    EXPECT_EQ(MakeDirs(c.path), c.want) << c.name;
    if (c.want == 0) {
      EXPECT_TRUE(test::fs::is_directory(c.path)) << c.name;
    }
  }
}

TEST(SyncFolder, FoldersOnly) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(SyncFolder(dir.path().string()), 0);
  EXPECT_EQ(SyncFolder((dir / "missing").string()), ENOENT);
  // O_DIRECTORY on a plain file fails with ENOTDIR before fsync is reached.
  EXPECT_EQ(SyncFolder((dir / "file").string()), ENOTDIR);
}

TEST(AtomicFile, SyncedCommitReplacesTheFile) {
  TempDir dir;
  WriteFile(dir / "serial.dat", "old");
  AtomicFile f;
  ASSERT_EQ(f.Open((dir / "serial.dat").string()), 0);
  ASSERT_EQ(f.Write("new"), 0);
  EXPECT_EQ(f.Commit(true), 0);
  EXPECT_EQ(ReadFile(dir / "serial.dat"), "new");
}

TEST(AtomicFile, ModeAsOpenWouldGiveIt) {
  struct Case {
    const char* name;
    unsigned mode;
    mode_t mask;
    unsigned want;
  } cases[] = {
      {"default under 022", 0666, 022, 0644},
      {"message file under 0", 0644, 0, 0644},
      {"message file under 027", 0644, 027, 0640},
      {"private", 0600, 0, 0600},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The mask is set per case and restored before any assertion can return early; the expected
    // mode is mode & ~mask, so 0644 under 027 gives 0640.
    mode_t saved = umask(c.mask);
    AtomicFile f;
    int open_error = f.Open((dir / "out").string(), c.mode);
    // Commit runs only after a successful Open; otherwise the open error is carried in
    // commit_error so one assertion covers both.
    int commit_error = open_error == 0 ? f.Commit() : open_error;
    umask(saved);
    ASSERT_EQ(commit_error, 0) << c.name;
    struct stat st {};
    ASSERT_EQ(stat((dir / "out").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tv::files
