// postor's message codes, result codes and limits: one place for every number the service uses.
#ifndef TRELVANE_POSTOR_POSTOR_CODES_H_
#define TRELVANE_POSTOR_POSTOR_CODES_H_

#include <cstdint>

namespace tv::postor {

inline constexpr char kServiceName[] = "POSTOR";
inline constexpr uint32_t kVersion = 0x00010300;

// Service codes.
enum Code : uint32_t {
  kCodePresence = 0x6200,
  kCodeVersion = 0x6201,
  kCodePost = 0x6222,
};

// Answers of kCodePost.
enum Result : int32_t {
  kResultWritten = 1,
  kResultInvalid = 0x6010,
  kResultCantCreate = 0x6022,
  kResultNoFreeName = 0x6023,
};

// Body bytes per message part: "Postor.Max.Message.Size", absent 16384, clamped to these bounds.
inline constexpr char kKeyMaxMessageSize[] = "Postor.Max.Message.Size";
inline constexpr int32_t kDefaultMaxMessageSize = 0x4000;
inline constexpr int32_t kMinMaxMessageSize = 0x400;
inline constexpr int32_t kMaxMaxMessageSize = 0x8000;

// Candidates asked from USER before the free-name search gives up.
inline constexpr int kFreeNameTries = 1023;

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_POSTOR_CODES_H_
