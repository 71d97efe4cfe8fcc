// FidoNet addresses: zone, net, node, point and their text forms.
#ifndef TRELVANE_ADDRESS_H_
#define TRELVANE_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

struct FtnAddress {
  int32_t zone = 0;
  int32_t net = 0;
  int32_t node = 0;
  int32_t point = 0;
  bool operator==(const FtnAddress&) const = default;
};

std::string Addr2Str(const FtnAddress& a);       // "2:5020/100.0"; all zero -> "?:?/?.?"
std::string Addr2StrShort(const FtnAddress& a);  // "2:5020/100"
FtnAddress Str2Addr(std::string_view text);      // positional; a domain after '@' is dropped

// The four integers as they stand in a MessageRecord (zone, net, node, point).
FtnAddress AddrFromFields(const int32_t fields[4]);
void AddrToFields(const FtnAddress& a, int32_t fields[4]);

}  // namespace tv

#endif  // TRELVANE_ADDRESS_H_
