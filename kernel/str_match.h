// Wildcard matching: `*` any run of bytes, `?` any one byte, every other byte exact.
#ifndef TRELVANE_KERNEL_STR_MATCH_H_
#define TRELVANE_KERNEL_STR_MATCH_H_

#include <string_view>

namespace tv::kernel {

// Greedy with one backtrack point (the last `*`): a later star never needs to revisit what an
// earlier one matched, so the work is bounded by text size times pattern size, never exponential.
bool WildMatch(std::string_view text, std::string_view pattern);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_STR_MATCH_H_
