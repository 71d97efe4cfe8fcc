// KILL, BACKUP, RESTORE, the name and subject setters, SWAPNAME, INVALIDATE, KILLSTRING,
// MAKEECHOMAIL and DISPLAY.
#include <cstring>
#include <vector>

#include "trelvane/kernel.h"
#include "trelvane/scanner_client.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"
#include "vivu/action_log.h"
#include "vivu/actions.h"
#include "vivu/matching.h"
#include "vivu/message_macros.h"

namespace tv::vivu {

void ActKill(MessageContext& ctx) {
  LogAction(*ctx.msg, "Kill", "");
  // A request to the scanning side; the message itself stays, and later actions still see it.
  k::VarSet(scanner::kVarMessageKill, "Yes");
}

void ActBackup(MessageContext& ctx) {
  MessageRecord* copy = scanner::ScannerDupe(ctx.msg);
  // A refused duplicate leaves nothing to restore; the stack never holds a null record.
  if (copy != nullptr) ctx.backups->push_back(copy);
  LogAction(*ctx.msg, "Backup", "");
}

void ActRestore(MessageContext& ctx) {
  if (ctx.backups->empty()) return;
  MessageRecord* top = ctx.backups->back();
  scanner::ScannerCopy(top, ctx.msg);
  ctx.backups->pop_back();
  scanner::ScannerFree(top);
  LogAction(*ctx.msg, "Restore", "");
}

void ActSetName(MessageContext& ctx, ActionKind kind, std::string_view parameter) {
  std::string value = ExpandParameter(ctx, parameter);
  const char* name = "Set.Subject";
  if (kind == ActionKind::kSetFrom) {
    SetFieldText(ctx.msg->fromName, value);
    name = "Set.From";
  } else if (kind == ActionKind::kSetTo) {
    SetFieldText(ctx.msg->toName, value);
    name = "Set.To";
  } else {
    SetFieldText(ctx.msg->subject, value);
  }
  LogAction(*ctx.msg, name,
            FieldText(kind == ActionKind::kSetFrom ? ctx.msg->fromName
                      : kind == ActionKind::kSetTo ? ctx.msg->toName
                                                   : ctx.msg->subject));
}

void ActSwapName(MessageContext& ctx) {
  uint8_t tmp[256];
  std::memcpy(tmp, ctx.msg->fromName, sizeof tmp);
  std::memcpy(ctx.msg->fromName, ctx.msg->toName, sizeof tmp);
  std::memcpy(ctx.msg->toName, tmp, sizeof tmp);
  LogAction(*ctx.msg, "Swap.Name", "");
}

void ActInvalidate(MessageContext& ctx, bool with_kludges) {
  TvHandle text = ctx.msg->text;
  std::vector<Line> lines = SnapshotLines(text);
  size_t first_changed = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].has_value()) continue;
    if (IsKludge(*lines[i]) && !with_kludges) continue;
    std::string inv = user::UserInvLine(*lines[i]);
    if (inv.size() > 255) inv.resize(255);
    if (inv != *lines[i]) {
      lines[i] = std::move(inv);
      if (first_changed == lines.size()) first_changed = i;
    }
  }
  // Lines USER gave back unchanged stay where they are; the rest is rewritten in one pass.
  if (first_changed < lines.size()) {
    std::vector<Line> tail(lines.begin() + static_cast<std::ptrdiff_t>(first_changed), lines.end());
    ReplaceLinesFrom(text, static_cast<int32_t>(first_changed) + 1, tail);
  }
  LogAction(*ctx.msg, with_kludges ? "Invalidate.With.Kludges" : "Invalidate", "");
}

namespace {

// Removes every line matching one of `patterns` (upper-case comparison unless case-sensitive).
// Deleting a line and testing the same position again, line by line, leaves exactly the lines
// that match none of the patterns; that filter is done in one pass here.
void RemoveMatchingLines(TvHandle text, const std::vector<Pattern>& patterns, bool case_sensitive) {
  std::vector<Line> lines = SnapshotLines(text);
  std::vector<Line> kept;
  size_t first_removed = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string probe = lines[i].value_or(std::string());
    if (!case_sensitive) UpperTextInPlace(probe);
    bool matched = false;
    for (const Pattern& p : patterns) {
      if (p.Matches(std::string_view(probe))) {
        matched = true;
        break;
      }
    }
    if (matched) {
      if (first_removed == lines.size()) first_removed = i;
      continue;
    }
    if (first_removed < lines.size()) kept.push_back(std::move(lines[i]));
  }
  if (first_removed < lines.size()) {
    ReplaceLinesFrom(text, static_cast<int32_t>(first_removed) + 1, kept);
  }
}

}  // namespace

void KillLines(MessageContext& ctx, std::string_view pattern, bool with_log, bool case_sensitive) {
  std::string p = case_sensitive ? std::string(pattern) : UpperText(pattern);
  RemoveMatchingLines(ctx.msg->text, {Pattern(p)}, case_sensitive);
  if (with_log) LogAction(*ctx.msg, "Kill.Strings", p);
}

void ActMakeEchomail(MessageContext& ctx) {
  // The four passes of the netmail-only kludges, done as one: a line goes when it matches any.
  static const char* const kNetmailKludges[] = {"\x01INTL*", "\001FMPT*", "\x01TOPT*", "\x01Via*"};
  std::vector<Pattern> patterns;
  for (const char* k : kNetmailKludges) patterns.emplace_back(UpperText(k));
  RemoveMatchingLines(ctx.msg->text, patterns, false);
  LogAction(*ctx.msg, "Make.Echomail", "");
}

void ActDisplay(MessageContext& ctx, std::string_view parameter) {
  LogAction(*ctx.msg, "Display", parameter);
}

}  // namespace tv::vivu
