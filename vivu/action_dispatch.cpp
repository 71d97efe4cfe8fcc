/*
 * RunAction carries out one parsed Action against the message context by sending each ActionKind
 * to its handler. Kinds that differ only by a flag (the two INVALIDATE kinds, the four SAVE kinds,
 * the two KILLSTRING kinds) share one handler and pass constant booleans. The rule block goes only
 * to the SAVE handlers, and a.line is used only for unrecognized actions.
 */
#include "vivu/action_log.h"
#include "vivu/actions.h"

namespace tv::vivu {

void RunAction(MessageContext& ctx, const RuleBlock& block, const Action& a) {
  switch (a.kind) {
    case ActionKind::kNothing:
      // NOTHING leaves the message alone and writes no vivu.do log line.
      return;
    case ActionKind::kKill:
      return ActKill(ctx);
    case ActionKind::kBackup:
      return ActBackup(ctx);
    case ActionKind::kRestore:
      return ActRestore(ctx);
    case ActionKind::kSwapAddress:
      return ActSwapAddress(ctx);
    case ActionKind::kSwapName:
      return ActSwapName(ctx);
    case ActionKind::kInvalidate:
      // The two INVALIDATE kinds differ only in this flag, which is true for
      // INVALIDATEWITHKLUDGES.
      return ActInvalidate(ctx, false);
    case ActionKind::kInvalidateWithKludges:
      return ActInvalidate(ctx, true);
    case ActionKind::kMakeEchomail:
      return ActMakeEchomail(ctx);
    case ActionKind::kSetFrom:
    case ActionKind::kSetTo:
    case ActionKind::kSetSubj:
    case ActionKind::kSetSubject:
      // All four name setters share one handler, which gets the kind itself so it can pick the
      // field and tell SETSUBJ from SETSUBJECT.
      return ActSetName(ctx, a.kind, a.param);
    case ActionKind::kSetFromAddr:
      return SetFromAddr(ctx, a.param, true);
    case ActionKind::kSetToAddr:
      return SetToAddr(ctx, a.param, true);
    case ActionKind::kMove:
      return ActMove(ctx, a.param);
    case ActionKind::kCopy:
      return ActCopy(ctx, a.param);
    case ActionKind::kSave:
      // The first flag is set for the HEAD kinds and the second for the APPEND kinds, so
      // SAVEHEADAPPEND passes true, true.
      return ActSave(ctx, block, a.param, false, false);
    case ActionKind::kSaveHead:
      return ActSave(ctx, block, a.param, true, false);
    case ActionKind::kSaveAppend:
      return ActSave(ctx, block, a.param, false, true);
    case ActionKind::kSaveHeadAppend:
      return ActSave(ctx, block, a.param, true, true);
    case ActionKind::kKillString:
      // The last flag is true only for KILLSTRINGCASE.
      return KillLines(ctx, a.param, true, false);
    case ActionKind::kKillStringCase:
      return KillLines(ctx, a.param, true, true);
    case ActionKind::kAddHeader:
      return ActAddHeader(ctx, a.param);
    case ActionKind::kAddFooter:
      return ActAddFooter(ctx, a.param);
    case ActionKind::kDisplay:
      return ActDisplay(ctx, a.param);
    case ActionKind::kUnrecognized:
      // The action's raw text is logged as it was written, and the message is not changed.
      return LogUnrecognized(a.line);
  }
}

}  // namespace tv::vivu
