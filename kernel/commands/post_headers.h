// The header lines of a `post` message file, named after POSTOR's "post." variables without the
// prefix. The configuration's `Post.NAME` keys give their defaults, so this list is also the list
// of those keys that `check` knows.
#ifndef TRELVANE_KERNEL_COMMANDS_POST_HEADERS_H_
#define TRELVANE_KERNEL_COMMANDS_POST_HEADERS_H_

#include <array>

namespace tv::kernel {

// In the order the variables are set.
inline constexpr std::array<const char*, 13> kPostHeaderNames = {
    "Format",   "Name",     "PathName", "Area.Tag",     "Area.Type", "Msg.From",        "Msg.To",
    "Msg.Subj", "pkt.From", "pkt.To",   "pkt.Password", "Flag",      "pkt.SinglePacket"};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_COMMANDS_POST_HEADERS_H_
