// Console attribute bytes as ANSI SGR sequences. The attribute is the DOS colour byte: foreground
// in the low nibble, background in the high nibble, both in DOS colour order (0 black, 1 blue, 2
// green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, +8 bright).
#ifndef TRELVANE_LAUNCHER_SGR_H_
#define TRELVANE_LAUNCHER_SGR_H_

#include <cstddef>
#include <cstdint>

namespace tv::launcher {

inline constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black: the terminal's own colours
inline constexpr size_t kSgrMax = 16;

// Writes the SGR sequence that selects `attr` into `out` (at least kSgrMax bytes) and answers its
// length. The sequence always starts from a reset, so no earlier attribute leaks through. Attribute
// 7 is the reset alone and background 0 is left to the terminal, so a light terminal theme keeps
// its look for ordinary text. Async-signal-safe (no allocation, no locale).
size_t FormatSgr(uint8_t attr, char* out);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_SGR_H_
