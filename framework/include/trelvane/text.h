// Numbers and text, code page 866 upper case, words, trimming and replacing. Texts are byte
// strings; a function that builds a text cuts it at 255 bytes where the rule says so.
#ifndef TRELVANE_TEXT_H_
#define TRELVANE_TEXT_H_

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

// A set of 8-bit characters that separate words.
class CharSet {
 public:
  CharSet() = default;
  explicit CharSet(std::string_view members) {
    for (char c : members) bits_.set(static_cast<uint8_t>(c));
  }
  bool Has(uint8_t c) const { return bits_.test(c); }
  void Add(uint8_t c) { bits_.set(c); }

 private:
  std::bitset<256> bits_;
};

std::string IntText(int32_t value);
// "" -> 0; leading blanks skipped; optional sign; decimal digits or '$' and at most 8 hex digits;
// anything else (trailing blanks too) or a decimal value above 2147483647 -> 0.
int32_t TextInt(std::string_view text);
std::string HexWord(uint16_t value);  // four upper-case hex digits
std::string HexLong(uint32_t value);  // eight upper-case hex digits
// One or more decimal digits, nothing else, of a value up to `max`; false (and *value untouched)
// otherwise. No text is long enough to overflow it.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value);
// 1 to 8 hex digits of either case, nothing else; false (and *value untouched) otherwise.
bool ParseHexLong(std::string_view text, uint32_t* value);
std::string PointerText(uint32_t value);  // 0x00C81234 -> "1234:00C8"
// The value of a PointerText ("1234:00C8" -> 0x00C81234); false when the text is not of that form.
bool ParsePointerText(std::string_view text, uint32_t* value);
std::string PadLeftTo(std::string_view text, char fill, size_t width);
std::string PadRightTo(std::string_view text, char fill, size_t width);
std::string VersionText(uint32_t version);  // 0x000E0200 -> "0.14.2", 0x00010000 -> "0.1"

// Upper case of a byte: ASCII and the Cyrillic letters of code page 866. Inline: name lookups in
// the kernel's tables fold every byte through it.
inline uint8_t UpCase866(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);  // а..п
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);  // р..я
  if (c == 0xF1) return 0xF0;                                         // ё
  return c;
}
std::string UpperText(std::string_view text);
void UpperTextInPlace(std::string& text);
void UpperTextInPlace(uint8_t* data, size_t size);

std::string NthWord(int n, std::string_view text, const CharSet& delimiters);
int CountWords(std::string_view text, const CharSet& delimiters);
std::string TrimBlanks(std::string_view text);
std::string TrimLeadingBlanks(std::string_view text);
std::string TextAfterNth(std::string_view text, int n, char c);
// Replaces the first upper-case-equal occurrence of `find` again and again, at most 254 times; the
// result is cut at 255.
std::string ReplaceAllText(std::string_view text, std::string_view find,
                           std::string_view replacement);
void ReplaceAllTextInPlace(std::string& text, std::string_view find, std::string_view replacement);

// `text` as one line: every control byte (below 0x20, and 0x7F) becomes a blank. For values that
// come from outside and end up inside a line (a log line, a kludge, a macro expansion), where a CR
// or LF would start a forged line and an escape byte would reach a terminal.
std::string OneLineText(std::string_view text);

// Thousands separators: 1234567 -> "1,234,567", -1234 -> "-1,234".
std::string WithThousands(int64_t value);

}  // namespace tv

#endif  // TRELVANE_TEXT_H_
