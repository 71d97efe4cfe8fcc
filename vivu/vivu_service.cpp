#include "vivu/vivu_service.h"

#include "trelvane/address.h"
#include "trelvane/scanner_client.h"
#include "trelvane/text.h"
#include "vivu/action_log.h"
#include "vivu/actions.h"
#include "vivu/message.h"

namespace tv::vivu {

namespace {

void SetUpper(ShortString* out, std::string_view text) {
  out->Assign(text);
  UpperTextInPlace(out->out() + 1, out->size());
}

}  // namespace

VivuService::VivuService() : enabled_(cfgGetBool(ShortString("Vivu.Enabled").pas()) != 0) {}

VivuService::~VivuService() {
  GiveBackBackups();
}

void VivuService::GiveBackBackups() {
  for (MessageRecord* r : backups_) scanner::ScannerFree(r);
  backups_.clear();
}

void VivuService::RefreshValues(const MessageRecord& msg) {
  SetUpper(&values_.subject, FieldText(msg.subject));
  SetUpper(&values_.from_name, FieldText(msg.fromName));
  SetUpper(&values_.to_name, FieldText(msg.toName));
  SetUpper(&values_.from_address, Addr2Str(FromAddressOf(msg)));
  SetUpper(&values_.to_address, Addr2Str(ToAddressOf(msg)));
  values_.valid = true;
}

// The Contains test comes first in the documented order; it is tested last here because it is
// the costly one. Every test is free of side effects, so the outcome is the same.
bool VivuService::BlockMatches(const RuleBlock& b) {
  return CriterionHolds(values_.subject.pas(), b.subjects, b.subjects_remain) &&
         CriterionHolds(values_.from_name.pas(), b.from_name, b.from_name_remain) &&
         CriterionHolds(values_.to_name.pas(), b.to_name, b.to_name_remain) &&
         CriterionHolds(values_.from_address.pas(), b.from_address, b.from_address_remain) &&
         CriterionHolds(values_.to_address.pas(), b.to_address, b.to_address_remain) &&
         ContainsHolds(upper_text_, b.contains, b.contains_remain);
}

void VivuService::HandleMessage(MessageRecord* msg) {
  if (!enabled_ || msg == nullptr || msg->areaBlock == 0) return;
  const AreaRules& area = cache_.RulesOf(msg->areaBlock);

  MessageContext ctx;
  ctx.msg = msg;
  ctx.src_from = FromAddressOf(*msg);
  ctx.src_to = ToAddressOf(*msg);
  ctx.backups = &backups_;
  upper_text_.Reset();
  values_.valid = false;

  size_t blocks = area.rules.size();
  for (size_t i = 0; i < blocks; ++i) {
    const RuleBlock& block = *area.rules[i];
    // The upper-case body is taken at the first block that has a Contains list, and kept for
    // the rest of the message.
    if (!block.contains.empty() && !upper_text_.built()) upper_text_.Build(msg->text);
    if (!values_.valid) RefreshValues(*msg);
    if (!BlockMatches(block)) continue;
    for (const Action& action : block.actions) RunAction(ctx, block, action);
    values_.valid = false;
    if (!block.continue_loop) break;
  }

  if (!backups_.empty()) {
    LogLone("vivu.backup/restore.bug");
    GiveBackBackups();
  }
  upper_text_.Reset();
}

}  // namespace tv::vivu
