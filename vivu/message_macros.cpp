/*
 * Builds a USER macro set from the message record and from the context's starting addresses. It
 * expands texts through that set and frees it in the destructor. Values are taken once at
 * construction, so later edits to the record do not show in expansions through the same object.
 */
#include "vivu/message_macros.h"

#include "trelvane/address.h"
#include "trelvane/ftn_date.h"
#include "trelvane/short_string.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::vivu {

MessageMacros::MessageMacros(const MessageContext& ctx, MacroValues values) {
  const MessageRecord& m = *ctx.msg;
  FtnAddress from = FromAddressOf(m);
  FtnAddress to = ToAddressOf(m);
  set_ = user::UserMacrosNew();
  // Table order: the USER service replaces longer names first, so "@fromaddress" and
  // "@srcfromaddress" never collide.
  const std::pair<const char*, std::string> macros[] = {
      {"@area", FromPas(m.areaTag)},
      {"@fromname", FromPas(m.fromName)},
      {"@toname", FromPas(m.toName)},
      {"@fromaddress", Addr2Str(from)},
      {"@toaddress", Addr2Str(to)},
      {"@srcfromaddress", Addr2Str(ctx.src_from)},
      {"@srctoaddress", Addr2Str(ctx.src_to)},
      {"@subject", FromPas(m.subject)},
      {"@datetime", FromPas(m.dateTime)},
      {"@cdatetime", FtnDateTimeNow()},
      {"@fromzone", IntText(from.zone)},
      {"@fromnet", IntText(from.net)},
      {"@fromnode", IntText(from.node)},
      {"@frompoint", IntText(from.point)},
      {"@tozone", IntText(to.zone)},
      {"@tonet", IntText(to.net)},
      {"@tonode", IntText(to.node)},
      {"@topoint", IntText(to.point)},
  };
  for (const auto& [name, value] : macros)
    user::UserMacroAdd(set_, name, values == MacroValues::kOneLine ? OneLineText(value) : value);
}

MessageMacros::~MessageMacros() {
  user::UserMacrosFree(set_);
}

std::string MessageMacros::Expand(std::string_view text) {
  std::string out = user::UserMacrosExpand(set_, text);
  // USER's result can be longer than a short string, so it is cut to fit a record field or a body
  // line; a 300-byte expansion keeps its first 255 bytes.
  if (out.size() > 255) out.resize(255);
  return out;
}

bool MessageMacros::LastLineDropped() {
  return user::UserMacrosEmptyLine(set_);
}

std::string ExpandParameter(const MessageContext& ctx, std::string_view parameter) {
  // A fresh set is built on each call, so the 18 values reflect the record as it is at that
  // moment.
  MessageMacros macros(ctx);
  return macros.Expand(parameter);
}

}  // namespace tv::vivu
