// Client side of the POSTOR service: its name, request codes and answers, the one place they are
// spelled. postor itself and the `post` command both use these.
#ifndef TRELVANE_POSTOR_CLIENT_H_
#define TRELVANE_POSTOR_CLIENT_H_

#include <cstdint>

namespace tv::postor {

inline constexpr char kServiceName[] = "POSTOR";

// Request codes.
enum Code : uint32_t {
  kCodePresence = 0x6200,
  kCodeVersion = 0x6201,
  // Posts the message the "post." variables and the body list describe.
  kCodePost = 0x6222,
};

// Answers of kCodePost.
enum Result : int32_t {
  kResultWritten = 1,
  kResultInvalid = 0x6010,     // a variable is missing or bad; nothing written
  kResultCantCreate = 0x6022,  // the output could not be written; nothing left behind
  kResultNoFreeName = 0x6023,  // every candidate output name was taken
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_CLIENT_H_
