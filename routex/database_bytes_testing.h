// Bytes of a path database written out from the file's byte table, independent of the encoder:
// for the tests that make databases by hand.
#ifndef TRELVANE_ROUTEX_DATABASE_BYTES_TESTING_H_
#define TRELVANE_ROUTEX_DATABASE_BYTES_TESTING_H_

#include <cstdint>
#include <string>

namespace tv::routex::testing {

// A little-endian 32-bit word.
inline std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
// One node record: net, node, how often seen, last date, number of children.
inline std::string Rec(int32_t net, int32_t node, int32_t seen, uint32_t last, uint32_t n) {
  return U32(static_cast<uint32_t>(net)) + U32(static_cast<uint32_t>(node)) +
         U32(static_cast<uint32_t>(seen)) + U32(last) + U32(n);
}
// The signature the file starts with.
inline const std::string kSig = "\xD0\xF1\xAD\xDE";

}  // namespace tv::routex::testing

#endif  // TRELVANE_ROUTEX_DATABASE_BYTES_TESTING_H_
