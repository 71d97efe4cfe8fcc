/*
 * Checks ParseAction against a table of lines, each row giving the input, the kind expected and
 * the parameter expected, and every result must keep the whole line as written. A second test
 * feeds over-long lines and expects them to be recognised from their first 255 bytes only.
 */
#include "vivu/action_table.h"

#include <gtest/gtest.h>

namespace tv::vivu {
namespace {

// One table row: the line as given, the kind it must yield and the parameter it must yield (empty
// when the keyword takes none or the line is unrecognised).
struct Case {
  const char* line;
  ActionKind kind;
  const char* param;
};

// Recognition: letter case, the trailing-space rules and the keywords that begin alike.
TEST(ActionTable, RecognisesKeywords) {
  // The rows pin down the trailing-space rules: "KILL " and "KILL now" fail because a
  // parameterless keyword must be the whole line, "SETFROM" fails without its space while "SETFROM
  // " gives an empty parameter, "setto  Two Spaces " keeps every byte after the single keyword
  // space, and a leading blank makes " KILL" unrecognised.
  const Case cases[] = {
      {"", ActionKind::kNothing, ""},
      {"nothing", ActionKind::kNothing, ""},
      {"KILL", ActionKind::kKill, ""},
      {"kIlL", ActionKind::kKill, ""},
      {"KILL ", ActionKind::kUnrecognized, ""},
      {"KILL now", ActionKind::kUnrecognized, ""},
      {"KILLSTRING", ActionKind::kUnrecognized, ""},
      {"BackUp", ActionKind::kBackup, ""},
      {"restore", ActionKind::kRestore, ""},
      {"SwapAddress", ActionKind::kSwapAddress, ""},
      {"swapname", ActionKind::kSwapName, ""},
      {"Invalidate", ActionKind::kInvalidate, ""},
      {"INVALIDATEWITHKLUDGES", ActionKind::kInvalidateWithKludges, ""},
      {"MakeEchoMail", ActionKind::kMakeEchomail, ""},
      {"SETFROM Sysop", ActionKind::kSetFrom, "Sysop"},
      {"SETFROM ", ActionKind::kSetFrom, ""},
      {"SETFROM", ActionKind::kUnrecognized, ""},
      {"setto  Two Spaces ", ActionKind::kSetTo, " Two Spaces "},
      {"SetSubj Hello World", ActionKind::kSetSubj, "Hello World"},
      {"SETSUBJECT Hello World", ActionKind::kSetSubject, "Hello World"},
      {"SETSUBJECTX", ActionKind::kUnrecognized, ""},
      {"SETFROMADDR 2:5020/1.3", ActionKind::kSetFromAddr, "2:5020/1.3"},
      {"settoaddr @fromaddress", ActionKind::kSetToAddr, "@fromaddress"},
      {"MOVE junk ", ActionKind::kMove, "junk "},
      {"copy Fido.Copy", ActionKind::kCopy, "Fido.Copy"},
      {"SAVE /tmp/a.txt", ActionKind::kSave, "/tmp/a.txt"},
      {"SAVEHEAD /tmp/a.txt", ActionKind::kSaveHead, "/tmp/a.txt"},
      {"SaveAppend out.txt", ActionKind::kSaveAppend, "out.txt"},
      {"SAVEHEADAPPEND out.txt", ActionKind::kSaveHeadAppend, "out.txt"},
      {"SAVEHEAD", ActionKind::kUnrecognized, ""},
      {"KILLSTRING SEEN-BY*", ActionKind::kKillString, "SEEN-BY*"},
      {"KillStringCase SEEN-BY*", ActionKind::kKillStringCase, "SEEN-BY*"},
      {"ADDHEADER head.txt", ActionKind::kAddHeader, "head.txt"},
      {"ADDFOOTER foot.txt", ActionKind::kAddFooter, "foot.txt"},
      {"display Hello @fromname", ActionKind::kDisplay, "Hello @fromname"},
      {" KILL", ActionKind::kUnrecognized, ""},
      {"FROBNICATE", ActionKind::kUnrecognized, ""},
  };
  // One loop covers every row, so each expectation names the failing line.
  for (const Case& c : cases) {
    Action a = ParseAction(c.line);
    EXPECT_EQ(a.kind, c.kind) << "line [" << c.line << "]";
    EXPECT_EQ(a.param, c.param) << "line [" << c.line << "]";
    EXPECT_EQ(a.line, c.line);
  }
}

TEST(ActionTable, LongLinesStayWithin255Bytes) {
  std::string line = "DISPLAY " + std::string(400, 'x');
  Action a = ParseAction(line);
  EXPECT_EQ(a.kind, ActionKind::kDisplay);
  // "DISPLAY " plus 400 bytes is 408 bytes; only the first 255 count, and 8 of them are "DISPLAY
  // ", leaving a parameter of 247.
  EXPECT_EQ(a.param.size(), 255u - 8u);
  // 300 'K' bytes cut to 255 still form no keyword.
  EXPECT_EQ(ParseAction(std::string(300, 'K')).kind, ActionKind::kUnrecognized);
}

}  // namespace
}  // namespace tv::vivu
