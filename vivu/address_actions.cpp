// MOVE, COPY, SETFROMADDR, SETTOADDR and SWAPADDRESS, with the kludges that carry addresses.
#include <string>

#include "trelvane/address.h"
#include "trelvane/scanner_client.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"
#include "vivu/action_log.h"
#include "vivu/actions.h"
#include "vivu/message_macros.h"

namespace tv::vivu {

namespace {

constexpr std::string_view kAreaPrefix = "AREA:";

// index is the 1-based line number of the match, and callers read index > 0 as found.
struct KludgeFound {
  int32_t index = 0;  // 0: not found
  std::string text;
};

// The first present line that begins with `prefix` (case-sensitive).
KludgeFound FindKludge(TvHandle text, std::string_view prefix) {
  int32_t count = LineCount(text);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* p = LineAt(text, i);
    // p[0] is the length byte of the length-prefixed line; absent lines and lines shorter than the
    // prefix cannot match.
    if (p == nullptr || p[0] < prefix.size()) continue;
    std::string_view line(reinterpret_cast<const char*>(p + 1), p[0]);
    if (line.substr(0, prefix.size()) == prefix) return {i, std::string(line)};
  }
  return {};
}

// Replaces the found kludge line by `line`, or inserts it at `default_index` (beyond the end of
// the text it is appended).
void ReplaceKludge(TvHandle text, const KludgeFound& found, int32_t default_index,
                   std::string_view line) {
  // Deleting and then inserting at the same index keeps the new kludge in the old one's place.
  if (found.index > 0) {
    DeleteLine(text, found.index);
    InsertLine(text, found.index, line);
  } else {
    InsertLine(text, default_index, line);
  }
}

// Steps 2 and 3 of MOVE: the area line of `text` becomes "AREA:" + tag.
void SetAreaLine(TvHandle text, std::string_view tag) {
  const uint8_t* first = LineAt(text, 1);
  if (first != nullptr && first[0] >= kAreaPrefix.size() &&
      std::string_view(reinterpret_cast<const char*>(first + 1), kAreaPrefix.size()) ==
          kAreaPrefix) {
    DeleteLine(text, 1);
  }
  InsertLine(text, 1, std::string(kAreaPrefix) + std::string(tag));
}

// Word separators for NthWord, built on first use.
const CharSet& Blank() {
  static const CharSet kBlank(" ");
  return kBlank;
}

}  // namespace

void ActMove(MessageContext& ctx, std::string_view parameter) {
  // MOVE expands macros before upper-casing; COPY below only upper-cases and trims its parameter.
  std::string tag = UpperText(ExpandParameter(ctx, parameter));
  SetAreaLine(ctx.msg->text, tag);
  LogAction(*ctx.msg, "Move", tag);
}

void ActCopy(MessageContext& ctx, std::string_view parameter) {
  std::string tag = TrimBlanks(UpperText(parameter));
  // The duplicate's own text gets the new area line and is copied into a fresh list for
  // ScannerAdd, and the duplicate is then freed.
  MessageRecord* dupe = scanner::ScannerDupe(ctx.msg);
  if (dupe != nullptr) {
    SetAreaLine(dupe->text, tag);
    TvHandle lines = listCreate();
    for (const Line& line : SnapshotLines(dupe->text)) AppendLine(lines, line);
    scanner::ScannerAdd(FieldText(dupe->fromName), FieldText(dupe->toName),
                        FieldText(dupe->subject), tag, FromAddressOf(*dupe), ToAddressOf(*dupe),
                        lines);
    scanner::ScannerFree(dupe);
  } else {
    // SCANNER gave no duplicate: post the copy from the message itself, leaving it unchanged.
    std::vector<Line> body = SnapshotLines(ctx.msg->text);
    // Only a first line starting with "AREA:" is dropped, so the posted copy carries exactly one
    // area line.
    bool has_area = !body.empty() && body[0].has_value() && body[0]->rfind(kAreaPrefix, 0) == 0;
    TvHandle lines = listCreate();
    AppendLine(lines, std::string(kAreaPrefix) + tag);
    for (size_t i = has_area ? 1 : 0; i < body.size(); ++i) AppendLine(lines, body[i]);
    scanner::ScannerAdd(FieldText(ctx.msg->fromName), FieldText(ctx.msg->toName),
                        FieldText(ctx.msg->subject), tag, FromAddressOf(*ctx.msg),
                        ToAddressOf(*ctx.msg), lines);
  }
  LogAction(*ctx.msg, "Copy", tag);
}

void SetFromAddr(MessageContext& ctx, std::string_view parameter, bool with_log) {
  FtnAddress a = Str2Addr(ExpandParameter(ctx, parameter));
  MessageRecord* m = ctx.msg;
  TvHandle text = m->text;
  bool netmail = IsNetmail(*m);
  SetFromAddress(m, a);

  KludgeFound msgid = FindKludge(text, "\x01MSGID:");
  std::string serial = user::UserMsgId();
  // For 2:5020/1.5 the kludge reads "\x01MSGID: 2:5020/1.5 " followed by the USER serial.
  ReplaceKludge(text, msgid, netmail ? 1 : 2, "\x01MSGID: " + Addr2Str(a) + " " + serial);

  if (netmail) {
    // FMPT is deleted and re-added only for a point address, so a point of 0 leaves none.
    KludgeFound fmpt = FindKludge(text, "\001FMPT");
    if (fmpt.index > 0) DeleteLine(text, fmpt.index);
    if (a.point != 0) {
      InsertLine(text, fmpt.index > 0 ? fmpt.index : 1, "\001FMPT " + IntText(a.point));
    }
    KludgeFound intl = FindKludge(text, "\x01INTL");
    std::string destination = "0:0/0";
    // INTL reads "destination origin": word 2 is kept and the origin becomes the new address in
    // short form; with no INTL the destination is "0:0/0".
    if (intl.index > 0) {
      destination = NthWord(2, intl.text, Blank());
      DeleteLine(text, intl.index);
    }
    InsertLine(text, intl.index > 0 ? intl.index : 1,
               "\x01INTL " + destination + " " + Addr2StrShort(a));
  }
  if (with_log) LogAction(*m, "Set.From.Address", Addr2Str(a));
}

void SetToAddr(MessageContext& ctx, std::string_view parameter, bool with_log) {
  FtnAddress a = Str2Addr(ExpandParameter(ctx, parameter));
  MessageRecord* m = ctx.msg;
  // Outside netmail nothing changes; only the refusal is logged.
  if (!IsNetmail(*m)) {
    if (with_log) LogAction(*m, "Only.Netmail", "SETTOADDR");
    return;
  }
  TvHandle text = m->text;
  SetToAddress(m, a);

  KludgeFound topt = FindKludge(text, "\x01TOPT");
  if (topt.index > 0) DeleteLine(text, topt.index);
  if (a.point != 0) {
    InsertLine(text, topt.index > 0 ? topt.index : 1, "\x01TOPT " + IntText(a.point));
  }
  KludgeFound intl = FindKludge(text, "\x01INTL");
  std::string origin = "0:0/0";
  if (intl.index > 0) {
    // Word 3, the origin, is kept while the destination is replaced.
    origin = NthWord(3, intl.text, Blank());
    DeleteLine(text, intl.index);
  }
  InsertLine(text, intl.index > 0 ? intl.index : 1, "\x01INTL " + Addr2StrShort(a) + " " + origin);
  if (with_log) LogAction(*m, "Set.To.Address", Addr2Str(a));
}

void ActSwapAddress(MessageContext& ctx) {
  FtnAddress from = FromAddressOf(*ctx.msg);
  FtnAddress to = ToAddressOf(*ctx.msg);
  // Both addresses are read first, because SetFromAddr changes the record before SetToAddr runs;
  // the two calls log nothing, and a single Swap.Address entry follows.
  SetFromAddr(ctx, Addr2Str(to), false);
  SetToAddr(ctx, Addr2Str(from), false);
  LogAction(*ctx.msg, "Swap.Address", "");
}

}  // namespace tv::vivu
