// The actions of rule blocks. Each works on the message in hand (ctx.msg), logs itself and never
// fails the run: USER and SCANNER answers are used as they come.
#ifndef TRELVANE_VIVU_ACTIONS_H_
#define TRELVANE_VIVU_ACTIONS_H_

#include <string_view>

#include "vivu/action_table.h"
#include "vivu/message.h"
#include "vivu/rule_block.h"

namespace tv::vivu {

// Runs one recognised action line; `block` is the rule block it belongs to.
void RunAction(MessageContext& ctx, const RuleBlock& block, const Action& action);

// Line actions (line_actions.cpp).
void ActKill(MessageContext& ctx);
void ActBackup(MessageContext& ctx);
void ActRestore(MessageContext& ctx);
void ActSetName(MessageContext& ctx, ActionKind kind, std::string_view parameter);
void ActSwapName(MessageContext& ctx);
void ActInvalidate(MessageContext& ctx, bool with_kludges);
// Deletes every line that matches `pattern` (upper-cased first unless `case_sensitive`; lines are
// compared in upper case then too); logs "Kill.Strings" when `with_log`.
void KillLines(MessageContext& ctx, std::string_view pattern, bool with_log, bool case_sensitive);
void ActMakeEchomail(MessageContext& ctx);
void ActDisplay(MessageContext& ctx, std::string_view parameter);

// Area and address actions (address_actions.cpp).
void ActMove(MessageContext& ctx, std::string_view parameter);
void ActCopy(MessageContext& ctx, std::string_view parameter);
void SetFromAddr(MessageContext& ctx, std::string_view parameter, bool with_log);
void SetToAddr(MessageContext& ctx, std::string_view parameter, bool with_log);
void ActSwapAddress(MessageContext& ctx);

// File actions (file_actions.cpp).
void ActSave(MessageContext& ctx, const RuleBlock& block, std::string_view file_name,
             bool with_header, bool append);
void ActAddHeader(MessageContext& ctx, std::string_view file_name);
void ActAddFooter(MessageContext& ctx, std::string_view file_name);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_ACTIONS_H_
