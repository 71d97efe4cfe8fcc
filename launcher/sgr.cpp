/*
 * Builds ANSI SGR escape sequences from DOS attribute bytes. FormatSgr writes a reset, then the
 * foreground and any non-zero background code, with PutNumber writing each number in decimal.
 */
#include "launcher/sgr.h"

namespace tv::launcher {

namespace {

// DOS colour index -> ANSI colour index.
constexpr uint8_t kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

size_t PutNumber(unsigned value, char* out) {
  char digits[4];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

}  // namespace

size_t FormatSgr(uint8_t attr, char* out) {
  size_t n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  out[n++] = '0';
  if (attr != kDefaultAttr) {
    unsigned fg = attr & 0x0F;
    unsigned bg = (attr >> 4) & 0x0F;
    out[n++] = ';';
    // Example: attr 0x1E gives fg 14, which is bright, and kAnsiOfDos[6] is 3, so the code is 93.
    // bg 1 gives 40 + 4 = 44. The result is ESC "[0;93;44m".
    n += PutNumber((fg & 8 ? 90 : 30) + kAnsiOfDos[fg & 7], out + n);
    if (bg != 0) {
      out[n++] = ';';
      n += PutNumber((bg & 8 ? 100 : 40) + kAnsiOfDos[bg & 7], out + n);
    }
  }
  out[n++] = 'm';
  return n;
}

}  // namespace tv::launcher
