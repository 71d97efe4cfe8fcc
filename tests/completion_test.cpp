// The bash completion (completion/trelvane.bash) loaded into a real bash, asking the real
// program for the names: COMPREPLY for commands, options, areas and file echoes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the completion function for `line` (the cursor at its end; a trailing blank starts a new
// word) and answers COMPREPLY sorted, one entry a line.
std::string Complete(const TempDir& dir, const std::string& line) {
  // Builds a bash script that puts the built bin folder first on PATH, so the completion asks the
  // program under test. It then sets what bash would set before calling _trelvane: read -a splits
  // the line on blanks into COMP_WORDS, a trailing blank appends an empty word, and COMP_CWORD is
  // the last index. For "trelvane convert message.txt " that gives four words, with COMP_CWORD 3
  // on the empty one. With COMPREPLY empty, printf still prints its format once, so the reply is
  // "\n".
  std::string script = "PATH=" + std::string(TV_BUILD_DIR) + "/bin:$PATH\n" + "source " +
                       std::string(TV_SOURCE_DIR) + "/completion/trelvane.bash\n" + "line='" +
                       line + "'\n" +
                       "read -r -a COMP_WORDS <<< \"$line\"\n"
                       "[[ $line == *' ' ]] && COMP_WORDS+=('')\n"
                       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                       "_trelvane\n"
                       "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort > " +
                       (dir / "reply.txt").string() + "\n";
  test::WriteFile(dir / "complete.sh", script);
  // Runs from the temporary folder so file completions list that folder's files; a failing script
  // counts as a failure, but the reply is still read.
  EXPECT_EQ(test::RunShell("cd " + dir.path().string() + " && bash complete.sh"), 0);
  return test::ReadFile(dir / "reply.txt");
}

TEST(BashCompletion, CommandsOptionsAreasAndFileEchoes) {
  TempDir dir;
  fs::path cfg = test::WriteConfig(dir.path(),
                                   "Area FIDO.DEV\n  Type Jam\n  Path base/fido.dev\nEnd\n"
                                   "Area FIDO.UUE\n  Type Msg\n  Path base/uue\nEnd\n"
                                   "Area NODE.FILES\n  Folian.FileInfo.DirFilename files\nEnd\n"
                                   "Area NODE.TIC\n  FileEcho Yes\nEnd\n"
                                   "Block NODE.NEWS\n  Hatcher.Fileecho.Tic.Lines x\nEnd\n");
  // The only file here whose name starts with "mess", so the file cases expect exactly
  // message.txt.
  test::WriteFile(dir / "message.txt", "x");
  // Cases that need area names pass this configuration with -c; the command, option and convert
  // cases complete without one.
  const std::string c = "trelvane -c " + cfg.string() + " ";
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
  };
  // Names that are not in this configuration are left out of each reply, and LC_ALL=C in the
  // script keeps the expected order bytewise.
  const Case cases[] = {
      {"commands", "trelvane sc", "scan\n"},
      {"commands after options", "trelvane -q ch", "check\n"},
      {"hidden command left out", "trelvane comp", "\n"},
      {"options", "trelvane --v", "--version\n"},
      {"areas with a base for scan", c + "scan FIDO.", "FIDO.DEV\nFIDO.UUE\n"},
      {"every argument of scan", c + "scan FIDO.DEV F", "FIDO.DEV\nFIDO.UUE\n"},
      {"areas with a base for purge and pack", c + "pack FIDO.DEV F", "FIDO.DEV\nFIDO.UUE\n"},
      {"areas for filter", c + "filter ", "FIDO.DEV\nFIDO.UUE\n"},
      {"a file for filter", c + "filter FIDO.DEV mess", "message.txt\n"},
      {"areas for place", c + "place message.txt NODE.", "NODE.FILES\nNODE.TIC\n"},
      {"file echoes for hatch", c + "hatch message.txt NODE.", "NODE.NEWS\nNODE.TIC\n"},
      {"nothing after the echo", c + "hatch message.txt NODE.NEWS ", "\n"},
      {"a fidoconfig for convert", "trelvane convert mess", "message.txt\n"},
      {"nothing after the fidoconfig", "trelvane convert message.txt ", "\n"},
  };
  // Every case rewrites complete.sh and reply.txt in the same folder, so each reply is read fresh
  // after its own run.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Complete(dir, k.line), k.reply) << k.line;
  }
}

}  // namespace
}  // namespace tv
