// Adding the messages of one finished packet to a netmail packet of the outbound (.?ut), in the
// safe form: the new file is built beside the old one (the old packet without its 2-byte end, the
// messages of the added one, the end), synced and renamed over it; then the folder is synced. A
// packet that is not there yet is the added one, whole. The old header stays.
#ifndef TRELVANE_KERNEL_TRANSIT_PACKET_APPEND_H_
#define TRELVANE_KERNEL_TRANSIT_PACKET_APPEND_H_

#include <string>

namespace tv::kernel {

inline constexpr size_t kPacketHeaderSize = 58;
inline constexpr size_t kPacketEndSize = 2;

struct AppendResult {
  enum Kind { kOk, kAlreadyThere, kBadSource, kBadTarget, kIoError } kind = kOk;
  std::string file;  // the file the failure is about
  int error = 0;     // errno for kIoError
};

// Appends the messages of packet `source` to the packet `target`. Neither file is changed on a
// failure. A source or target that is shorter than a header and its end, or does not end with
// the two zero bytes, is refused (kBadSource, kBadTarget): its messages cannot be told apart.
// kAlreadyThere: the target already ends with the source's messages - a run that stopped after
// the rename and before removing the source - and is left as it is, so that a message never goes
// out twice.
AppendResult AppendPacket(const std::string& source, const std::string& target);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_PACKET_APPEND_H_
