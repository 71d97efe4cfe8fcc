/*
 * ParseAction turns one action line into an Action. It upper-cases the line and tries each keyword
 * in table order, and the first entry that fits decides the kind. Keywords without a parameter
 * must equal the whole line. Keywords with a parameter match as a prefix, trailing space included,
 * and the rest of the original-case line becomes the parameter. A line that fits no entry is kept
 * with kind kUnrecognized so the dispatcher can log it.
 */
#include "vivu/action_table.h"

#include "trelvane/text.h"

namespace tv::vivu {

namespace {

// One table row: the upper-case keyword, whether text follows it, and the kind it yields.
struct KeywordEntry {
  std::string_view keyword;  // with its trailing space when a parameter follows
  bool has_param;
  ActionKind kind;
};

// The order matters only where one keyword could fit a line another one fits; the trailing spaces
// keep SETSUBJ apart from SETSUBJECT and SAVE apart from SAVEHEAD.
constexpr KeywordEntry kKeywords[] = {
    {"NOTHING", false, ActionKind::kNothing},
    {"KILL", false, ActionKind::kKill},
    {"BACKUP", false, ActionKind::kBackup},
    {"RESTORE", false, ActionKind::kRestore},
    {"SWAPADDRESS", false, ActionKind::kSwapAddress},
    {"SWAPNAME", false, ActionKind::kSwapName},
    {"INVALIDATE", false, ActionKind::kInvalidate},
    {"INVALIDATEWITHKLUDGES", false, ActionKind::kInvalidateWithKludges},
    {"MAKEECHOMAIL", false, ActionKind::kMakeEchomail},
    {"SETFROM ", true, ActionKind::kSetFrom},
    {"SETTO ", true, ActionKind::kSetTo},
    {"SETSUBJ ", true, ActionKind::kSetSubj},
    {"SETSUBJECT ", true, ActionKind::kSetSubject},
    {"SETFROMADDR ", true, ActionKind::kSetFromAddr},
    {"SETTOADDR ", true, ActionKind::kSetToAddr},
    {"MOVE ", true, ActionKind::kMove},
    {"COPY ", true, ActionKind::kCopy},
    {"SAVE ", true, ActionKind::kSave},
    {"SAVEHEAD ", true, ActionKind::kSaveHead},
    {"SAVEAPPEND ", true, ActionKind::kSaveAppend},
    {"SAVEHEADAPPEND ", true, ActionKind::kSaveHeadAppend},
    {"KILLSTRING ", true, ActionKind::kKillString},
    {"KILLSTRINGCASE ", true, ActionKind::kKillStringCase},
    {"ADDHEADER ", true, ActionKind::kAddHeader},
    {"ADDFOOTER ", true, ActionKind::kAddFooter},
    {"DISPLAY ", true, ActionKind::kDisplay},
};

}  // namespace

Action ParseAction(std::string_view line) {
  // Lines longer than 255 characters are cut before matching, so both the stored line and any
  // parameter hold at most those first 255 characters.
  if (line.size() > 255) line = line.substr(0, 255);
  Action action;
  action.line = std::string(line);
  // An empty line returns a default Action holding only the empty line text.
  if (line.empty()) return action;
  std::string upper = UpperText(line);
  for (const KeywordEntry& e : kKeywords) {
    // For example "setsubj New @subject" upper-cases to start with "SETSUBJ ", giving kSetSubj
    // with param "New @subject". For "SETSUBJECT X" the eighth character is 'E', not a space, so
    // the SETSUBJ entry fails and SETSUBJECT fits. "KILL " with a trailing space equals no
    // parameter-less keyword and ends unrecognized.
    bool fits = e.has_param ? upper.compare(0, e.keyword.size(), e.keyword) == 0 &&
                                  upper.size() >= e.keyword.size()
                            : upper == e.keyword;
    if (fits) {
      action.kind = e.kind;
      // The parameter comes from the original line, not the upper-cased one, so patterns and new
      // names keep their case.
      if (e.has_param) action.param = std::string(line.substr(e.keyword.size()));
      return action;
    }
  }
  action.kind = ActionKind::kUnrecognized;
  return action;
}

}  // namespace tv::vivu
