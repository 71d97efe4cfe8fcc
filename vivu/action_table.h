// The action language of rule blocks: one "Actions" line is a keyword and, for most keywords, a
// parameter. Lines are recognised once, when a rule block is loaded.
#ifndef TRELVANE_VIVU_ACTION_TABLE_H_
#define TRELVANE_VIVU_ACTION_TABLE_H_

#include <string>
#include <string_view>

namespace tv::vivu {

enum class ActionKind : uint8_t {
  kNothing,  // an empty line or NOTHING
  kKill,
  kBackup,
  kRestore,
  kSwapAddress,
  kSwapName,
  kInvalidate,
  kInvalidateWithKludges,
  kMakeEchomail,
  kSetFrom,
  kSetTo,
  kSetSubj,
  kSetSubject,
  kSetFromAddr,
  kSetToAddr,
  kMove,
  kCopy,
  kSave,
  kSaveHead,
  kSaveAppend,
  kSaveHeadAppend,
  kKillString,
  kKillStringCase,
  kAddHeader,
  kAddFooter,
  kDisplay,
  kUnrecognized,
};

struct Action {
  ActionKind kind = ActionKind::kNothing;
  std::string param;  // as written: everything after the keyword's trailing space
  std::string line;   // the whole line as written (logged when unrecognised)
};

// Recognises `line`: the keyword is compared with an upper-case (CP866) copy of the line, in the
// order of the table; keywords without a parameter must make up the whole line, keywords with one
// include their single trailing space. The first fitting keyword wins.
Action ParseAction(std::string_view line);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_ACTION_TABLE_H_
