/*
 * String helpers shared across the framework: decimal and hexadecimal conversion, padding, word
 * splitting, trimming and a case-insensitive replace. Case folding goes byte by byte through
 * UpCase866, and several functions cap their text at kMaxText (255) characters. Parsers report bad
 * input in one of two ways: TextInt returns 0, and the others return false and leave the output
 * unchanged.
 */
#include "trelvane/text.h"

#include <algorithm>

namespace tv {

namespace {

constexpr size_t kMaxText = 255;
constexpr char kHexDigits[] = "0123456789ABCDEF";

void CutToMax(std::string& text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
}

// Accepts both letter cases and returns -1 for anything else, which every caller here treats as
// bad input.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Position of the first upper-case-equal occurrence of `upper_find` in `text`, or npos.
size_t FindUpper(std::string_view text, std::string_view upper_find) {
  // upper_find must already be upper-cased, because only the text side goes through UpCase866.
  if (upper_find.empty() || upper_find.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + upper_find.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < upper_find.size() &&
           UpCase866(static_cast<uint8_t>(text[i + j])) == static_cast<uint8_t>(upper_find[j]))
      ++j;
    if (j == upper_find.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string IntText(int32_t value) {
  return std::to_string(value);
}

// Leading spaces and one sign are skipped. After that, either '$' with 1 to 8 hex digits or plain
// decimal digits must run to the end of the text. Anything else, trailing spaces included, gives
// 0.
int32_t TextInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return 0;
  int64_t value = 0;
  if (text[i] == '$') {
    ++i;
    size_t digits = text.size() - i;
    if (digits == 0 || digits > 8) return 0;
    for (; i < text.size(); ++i) {
      int d = HexValue(text[i]);
      if (d < 0) return 0;
      value = value * 16 + d;
    }
    // Hexadecimal gives the 32-bit pattern: $FFFFFFFF is -1.
    uint32_t bits = static_cast<uint32_t>(value);
    // Negating the bit pattern makes "-$1" give -1, the same as "$FFFFFFFF".
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // 2147483648 is let through here so that "-2147483648" fits. The positive form of that value
    // is refused below.
    if (value > 2147483648LL) return 0;
  }
  if (negative) return static_cast<int32_t>(-value);
  if (value > 2147483647LL) return 0;
  return static_cast<int32_t>(value);
}

// Always four upper-case digits, filled from the right: 0x1F gives "001F".
std::string HexWord(uint16_t value) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
  return out;
}

std::string HexLong(uint32_t value) {
  return HexWord(static_cast<uint16_t>(value >> 16)) + HexWord(static_cast<uint16_t>(value));
}

bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks that v * 10 + d <= max without overflowing. With max 255, "255" passes at v 25, since
    // 250 / 10 = 25. "256" fails, since 25 > 249 / 10 = 24.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

bool ParseHexLong(std::string_view text, uint32_t* value) {
  // At most eight digits are allowed, so the shifts never lose bits.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = HexValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

std::string PointerText(uint32_t value) {
  // The low word comes first: 0x12345678 gives "5678:1234". ParsePointerText reads the same order
  // back.
  return HexWord(static_cast<uint16_t>(value)) + ":" + HexWord(static_cast<uint16_t>(value >> 16));
}

bool ParsePointerText(std::string_view text, uint32_t* value) {
  if (text.size() != 9 || text[4] != ':') return false;
  uint32_t low = 0, high = 0;
  for (int i = 0; i < 4; ++i) {
    int a = HexValue(text[i]);
    int b = HexValue(text[5 + i]);
    if (a < 0 || b < 0) return false;
    low = low * 16 + static_cast<uint32_t>(a);
    high = high * 16 + static_cast<uint32_t>(b);
  }
  *value = (high << 16) | low;
  return true;
}

std::string PadLeftTo(std::string_view text, char fill, size_t width) {
  width = std::min(width, kMaxText);
  // Text that is already as wide as the width, or wider, comes back whole and is not cut.
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), fill) + std::string(text);
}

std::string PadRightTo(std::string_view text, char fill, size_t width) {
  width = std::min(width, kMaxText);
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), fill);
  return out;
}

std::string VersionText(uint32_t version) {
  // Uses the top byte, then the next byte, then the third byte only when it is nonzero; the low
  // byte is ignored. For example, 0x01020300 gives "1.2.3" and 0x01020000 gives "1.2".
  std::string out =
      std::to_string((version >> 24) & 0xFF) + "." + std::to_string((version >> 16) & 0xFF);
  uint32_t third = (version >> 8) & 0xFF;
  if (third != 0) out += "." + std::to_string(third);
  return out;
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  UpperTextInPlace(out);
  return out;
}

void UpperTextInPlace(std::string& text) {
  UpperTextInPlace(reinterpret_cast<uint8_t*>(text.data()), text.size());
}

void UpperTextInPlace(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = UpCase866(data[i]);
}

// Words are counted from 1, and a run of delimiters counts as one gap. An n of 0, or an n past the
// last word, gives an empty string.
std::string NthWord(int n, std::string_view text, const CharSet& delimiters) {
  if (n <= 0) return std::string();
  int word = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiters.Has(static_cast<uint8_t>(text[i]))) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !delimiters.Has(static_cast<uint8_t>(text[i]))) ++i;
    if (++word == n) return std::string(text.substr(start, i - start));
  }
  return std::string();
}

int CountWords(std::string_view text, const CharSet& delimiters) {
  int words = 0;
  bool in_word = false;
  for (char c : text) {
    bool delimiter = delimiters.Has(static_cast<uint8_t>(c));
    if (!delimiter && !in_word) ++words;
    in_word = !delimiter;
  }
  // The count is capped at 255.
  return std::min(words, 255);
}

std::string TrimBlanks(std::string_view text) {
  // Only spaces are trimmed; tabs and other blanks stay.
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

std::string TrimLeadingBlanks(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  return std::string(text.substr(begin));
}

// Fewer than n occurrences of c give an empty string, and an n of 0 or less gives the whole text.
std::string TextAfterNth(std::string_view text, int n, char c) {
  if (n <= 0) return std::string(text);
  size_t pos = 0;
  for (int seen = 0; seen < n; ++seen) {
    size_t found = text.find(c, pos);
    if (found == std::string_view::npos) return std::string();
    pos = found + 1;
  }
  return std::string(text.substr(pos));
}

std::string ReplaceAllText(std::string_view text, std::string_view find,
                           std::string_view replacement) {
  std::string out(text);
  ReplaceAllTextInPlace(out, find, replacement);
  return out;
}

void ReplaceAllTextInPlace(std::string& text, std::string_view find, std::string_view replacement) {
  // The text is cut to 255 characters before the first search and again after each replacement, so
  // a replacement longer than find cannot push it past that.
  CutToMax(text);
  // An empty `find` occurs nowhere. The search always starts at the beginning again, so a
  // replacement that contains `find` is caught by the bound of 254.
  const std::string upper_find = UpperText(find);
  for (int done = 0; done < 254; ++done) {
    size_t pos = FindUpper(text, upper_find);
    if (pos == std::string::npos) break;
    // Matching ignores case, but the replacement goes in as given. find.size() equals upper_find's
    // size, because UpperText maps byte for byte.
    text.replace(pos, find.size(), replacement);
    CutToMax(text);
  }
}

std::string OneLineText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string WithThousands(int64_t value) {
  // Digits of the magnitude, as unsigned so that the smallest value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that starts a group of three, counted from the right:
    // -1234567 gives "-1,234,567".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

}  // namespace tv
