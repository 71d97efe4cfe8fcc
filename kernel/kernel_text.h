// Small text helpers of the kernel itself: case folding for names and keys, the PointerText form of
// handles and the text form of version words. Kept here so that the kernel does not depend on the
// plug-ins' framework for its own bookkeeping.
#ifndef TRELVANE_KERNEL_KERNEL_TEXT_H_
#define TRELVANE_KERNEL_KERNEL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trelvane/kernel_api.h"

namespace tv::kernel {

inline constexpr size_t kMaxText = 255;  // bytes of a short string

// Folds a byte to upper case: ASCII and the Cyrillic letters of code page 866.
inline uint8_t FoldByte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);  // а..п
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);  // р..я
  if (c == 0xF1) return 0xF0;                                         // ё
  return c;
}

// Writes the folded form of `text` into `out` (reusing its storage).
inline void FoldInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<char>(FoldByte(static_cast<uint8_t>(text[i])));
}

inline std::string Fold(std::string_view text) {
  std::string out;
  FoldInto(text, out);
  return out;
}

inline bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldByte(static_cast<uint8_t>(a[i])) != FoldByte(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

inline std::string_view PasView(const uint8_t* pas) {
  if (pas == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(pas + 1), pas[0]);
}

inline void WritePas(std::string_view text, uint8_t* out) {
  if (out == nullptr) return;
  size_t n = text.size() > kMaxText ? kMaxText : text.size();
  out[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(text[i]);
}

// Yes/True/On/1 in any case.
bool IsTrueText(std::string_view text);
// "1234:00C8" for 0x00C81234: the low word, a colon, the high word, upper-case hex.
std::string HandleText(uint32_t value);
// The reverse; false unless the text is exactly four hex digits, a colon and four hex digits.
bool ParseHandleText(std::string_view text, uint32_t* value);
// Byte 3, a point, byte 2 and, when not zero, a point and byte 1: 0x000E0200 -> "0.14.2".
std::string VersionWordText(uint32_t version);
std::string TrimText(std::string_view text);  // blanks and tabs at both ends removed

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_KERNEL_TEXT_H_
