// postor's own numbers: its version and limits. The codes a client sends and gets back are in
// trelvane/postor_client.h.
#ifndef TRELVANE_POSTOR_POSTOR_CODES_H_
#define TRELVANE_POSTOR_POSTOR_CODES_H_

#include <cstdint>

#include "trelvane/postor_client.h"

namespace tv::postor {

inline constexpr uint32_t kVersion = 0x00010300;

// Body bytes per message part: "Postor.Max.Message.Size", absent 16384, clamped to these bounds.
inline constexpr char kKeyMaxMessageSize[] = "Postor.Max.Message.Size";
inline constexpr int32_t kDefaultMaxMessageSize = 0x4000;
inline constexpr int32_t kMinMaxMessageSize = 0x400;
inline constexpr int32_t kMaxMaxMessageSize = 0x8000;

// Candidates asked from USER before the free-name search gives up.
inline constexpr int kFreeNameTries = 1023;

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_POSTOR_CODES_H_
