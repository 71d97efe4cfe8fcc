#include "trelvane/address.h"

#include "trelvane/text.h"

namespace tv {

std::string Addr2Str(const FtnAddress& a) {
  if (a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0) return "?:?/?.?";
  return IntText(a.zone) + ":" + IntText(a.net) + "/" + IntText(a.node) + "." + IntText(a.point);
}

std::string Addr2StrShort(const FtnAddress& a) {
  return IntText(a.zone) + ":" + IntText(a.net) + "/" + IntText(a.node);
}

FtnAddress Str2Addr(std::string_view text) {
  // The first word drops a domain after '@' and anything after a blank; the parts are positional,
  // so "5020/100" reads as zone 5020, net 100.
  static const CharSet kWordEnd(" @");
  static const CharSet kParts(".:/");
  const std::string word = NthWord(1, TrimBlanks(text), kWordEnd);
  FtnAddress a;
  a.zone = TextInt(NthWord(1, word, kParts));
  a.net = TextInt(NthWord(2, word, kParts));
  a.node = TextInt(NthWord(3, word, kParts));
  a.point = TextInt(NthWord(4, word, kParts));
  return a;
}

FtnAddress AddrFromFields(const int32_t fields[4]) {
  return FtnAddress{fields[0], fields[1], fields[2], fields[3]};
}

void AddrToFields(const FtnAddress& a, int32_t fields[4]) {
  fields[0] = a.zone;
  fields[1] = a.net;
  fields[2] = a.node;
  fields[3] = a.point;
}

}  // namespace tv
