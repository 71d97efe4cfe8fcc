/*
 * Builds a PostingRequest from the host's "post." variables, reading them in one fixed order and
 * stopping at the first value it refuses: an unknown format letter, an unknown area type letter
 * or, for packet postings only, an unusable address. Each refusal fills RequestError with a log
 * identifier and its arguments. SplitAddressAndName and IsFtnAddressText prepare and check the
 * address texts that ReadAddress turns into FtnAddress values.
 */
#include "postor/posting_request.h"

#include "trelvane/path.h"
#include "trelvane/text.h"

namespace tv::postor {

namespace {

// Variable names, in the order they are read after "post.Data".
constexpr char kVarData[] = "post.Data";
constexpr char kVarFormat[] = "post.Format";
constexpr char kVarName[] = "post.Name";
constexpr char kVarPathName[] = "post.PathName";
constexpr char kVarAreaTag[] = "post.Area.Tag";
constexpr char kVarAreaType[] = "post.Area.Type";
constexpr char kVarMsgFrom[] = "post.Msg.From";
constexpr char kVarMsgTo[] = "post.Msg.To";
constexpr char kVarMsgSubj[] = "post.Msg.Subj";
constexpr char kVarPktFrom[] = "post.pkt.From";
constexpr char kVarPktTo[] = "post.pkt.To";
constexpr char kVarPktPassword[] = "post.pkt.Password";
constexpr char kVarFlag[] = "post.Flag";
constexpr char kVarSinglePacket[] = "post.pkt.SinglePacket";

// Each address part must pass ParseDecimal with a limit of 65535; the tests show that an empty
// part and a part with a letter both fail.
bool IsDigits(std::string_view s) {
  uint64_t v = 0;
  return tv::ParseDecimal(s, 65535, &v);
}

// Reads an address for a packet posting; an unusable text is an error naming the variable.
bool ReadAddress(std::string_view variable, std::string_view text, bool check, FtnAddress* out,
                 RequestError* error) {
  // Text postings skip the check, so an unusable text still goes through Str2Addr without an
  // error.
  if (check && !IsFtnAddressText(text)) {
    error->log_id = "postor.bad.address";
    error->args = {std::string(variable), std::string(text)};
    return false;
  }
  *out = Str2Addr(text);
  return true;
}

}  // namespace

AddressAndName SplitAddressAndName(std::string_view text) {
  // Only leading blanks are removed; the name after the comma keeps its own blanks.
  std::string t = TrimLeadingBlanks(text);
  size_t comma = t.find(',');
  if (comma == std::string::npos) return {t, std::string()};
  return {t.substr(0, comma), t.substr(comma + 1)};
}

bool IsFtnAddressText(std::string_view text) {
  std::string t = TrimBlanks(text);
  size_t cut = t.find_first_of(" @");
  if (cut != std::string::npos) t.resize(cut);
  // A text that becomes empty only after the cut, such as "@fidonet", is refused; only a text that
  // was blank from the start passes.
  if (t.empty()) return TrimBlanks(text).empty();
  size_t colon = t.find(':');
  size_t slash = t.find('/');
  // Zone and net are required: "5020/100" has no colon and "2:5020" has no slash.
  if (colon == std::string::npos || slash == std::string::npos || slash < colon) return false;
  // The point is searched only after the slash. In "2:5020/1.2.3" the point becomes "2.3", which
  // fails the digit check.
  size_t dot = t.find('.', slash);
  std::string_view v(t);
  std::string_view zone = v.substr(0, colon);
  std::string_view net = v.substr(colon + 1, slash - colon - 1);
  std::string_view node =
      v.substr(slash + 1, dot == std::string::npos ? std::string_view::npos : dot - slash - 1);
  // With no point part, "0" stands in so that the four-part check below still passes.
  std::string_view point = dot == std::string::npos ? std::string_view("0") : v.substr(dot + 1);
  return IsDigits(zone) && IsDigits(net) && IsDigits(node) && IsDigits(point);
}

bool ReadPostingRequest(PostorHost& host, PostingRequest* r, RequestError* error) {
  *r = PostingRequest();
  // The body list handle is read before anything is validated, so it is read even when the request
  // is refused.
  r->data = host.VarGetPtr(kVarData);

  std::string format = UpperText(TrimBlanks(host.VarGet(kVarFormat)));
  if (format.empty() || (format[0] != 'F' && format[0] != 'T' && format[0] != 'P')) {
    error->log_id = "postor.bad.format";
    error->args = {format};
    return false;
  }
  // Both 'F' and 'T' give a text posting; only 'P' makes a packet, and only then are addresses
  // checked.
  r->kind = format[0] == 'P' ? OutputKind::kPacket : OutputKind::kText;
  bool packet = r->kind == OutputKind::kPacket;

  r->name = TrimBlanks(host.VarGet(kVarName));

  std::string dir = TrimBlanks(host.VarGet(kVarPathName));
  // An empty path means the current folder; the test shows the result ending with '/'.
  r->directory = WithBackslash(ExpandPath(dir.empty() ? std::string(".") : dir));
  // A folder that cannot be made is only logged; the request is still read and accepted.
  if (!host.DirMake(r->directory)) host.Log("postor.cant.make.dir", {r->directory});

  r->area_tag = TrimBlanks(host.VarGet(kVarAreaTag));

  std::string type = UpperText(TrimBlanks(host.VarGet(kVarAreaType)));
  if (type.empty() || (type[0] != 'E' && type[0] != 'N')) {
    error->log_id = "postor.bad.area.type";
    error->args = {type};
    return false;
  }
  r->area = type[0] == 'N' ? AreaKind::kNetmail : AreaKind::kEchomail;

  // Whatever follows the first comma becomes the name, so a name may itself hold commas.
  AddressAndName from = SplitAddressAndName(host.VarGet(kVarMsgFrom));
  if (!ReadAddress(kVarMsgFrom, from.address, packet, &r->from_addr, error)) return false;
  r->from_name = from.name;
  AddressAndName to = SplitAddressAndName(host.VarGet(kVarMsgTo));
  if (!ReadAddress(kVarMsgTo, to.address, packet, &r->to_addr, error)) return false;
  r->to_name = to.name;

  // The subject is taken exactly as given, blanks included.
  r->subject = host.VarGet(kVarMsgSubj);

  std::string pkt_from = TrimBlanks(host.VarGet(kVarPktFrom));
  if (!ReadAddress(kVarPktFrom, pkt_from, packet, &r->pkt_from, error)) return false;
  std::string pkt_to = TrimBlanks(host.VarGet(kVarPktTo));
  if (!ReadAddress(kVarPktTo, pkt_to, packet, &r->pkt_to, error)) return false;

  // Password and flag are trimmed and upper-cased; the name above is trimmed but keeps its letter
  // case.
  r->password = UpperText(TrimBlanks(host.VarGet(kVarPktPassword)));
  r->flag = UpperText(TrimBlanks(host.VarGet(kVarFlag)));
  r->single_packet = host.VarGetBool(kVarSinglePacket);
  return true;
}

}  // namespace tv::postor
