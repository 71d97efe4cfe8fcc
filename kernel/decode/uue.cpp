/*
 * Handles single uuencode lines: it recognises begin and end lines, measures and decodes data
 * lines through a 256-entry value table, computes the BSD rotating checksum, and reduces a
 * begin-line name to one usable inside one folder. Every function works on one line, name or byte
 * run and keeps no state.
 */
#include "kernel/decode/uue.h"

#include <array>

namespace tv::kernel {

namespace {

// Value of a uuencode character; -1 outside the alphabet (blank and backquote both stand for 0).
inline int UueValue(unsigned char c) {
  if (c < 0x20 || c > 0x60) return -1;
  // The alphabet is 0x20..0x60; the backquote 0x60 masks to 0, the same as a blank.
  return (c - 0x20) & 0x3F;
}

// UueValue for every byte, 0x80 for the bytes outside the alphabet.
constexpr auto kUueTable = [] {
  std::array<uint8_t, 256> t{};
  // The 0x80 marker lets DecodeUueLine OR four table values together and test a single bit for a
  // bad character.
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c > 0x60 ? 0x80 : (c - 0x20) & 0x3F;
  return t;
}();

}  // namespace

bool ParseUueBegin(std::string_view line, UueBegin* begin) {
  if (line.substr(0, 6) != "begin ") return false;
  size_t i = 6;
  while (i < line.size() && line[i] == ' ') ++i;
  int mode = 0;
  size_t digits = 0;
  // At most six octal digits are read; a seventh digit sits where a blank is required, so the line
  // is refused. "begin 644 a.zip\r" gives mode 420 and name "a.zip".
  while (i < line.size() && line[i] >= '0' && line[i] <= '7' && digits < 6) {
    mode = mode * 8 + (line[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= line.size() || line[i] != ' ') return false;
  while (i < line.size() && line[i] == ' ') ++i;
  std::string_view name = line.substr(i);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.remove_suffix(1);
  if (name.empty()) return false;
  begin->mode = mode;
  begin->name = std::string(name);
  return true;
}

bool IsUueEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  return line == "end";
}

int UueLineLength(std::string_view line) {
  if (line.empty()) return -1;
  int n = UueValue(static_cast<unsigned char>(line[0]));
  // 45 is the largest length accepted: (45 + 2) / 3 * 4 gives 60 characters, which is 15 groups.
  if (n < 0 || n > 45) return -1;
  size_t needed = (static_cast<size_t>(n) + 2) / 3 * 4;
  if (line.size() < 1 + needed) return -1;
  for (size_t i = 1; i <= needed; ++i)
    if (UueValue(static_cast<unsigned char>(line[i])) < 0) return -1;
  return n;
}

bool DecodeUueLine(std::string_view line, std::string* out) {
  if (line.empty()) return false;
  int n = UueValue(static_cast<unsigned char>(line[0]));
  if (n < 0 || n > 45) return false;
  size_t groups = (static_cast<size_t>(n) + 2) / 3;
  if (line.size() < 1 + groups * 4) return false;
  // Every character is checked while the groups are decoded: one outside the alphabet sets the
  // high bit of `bad`.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data()) + 1;
  // At most 15 groups of 3 bytes are decoded, 45 bytes, within the 48 available.
  unsigned char bytes[48];
  unsigned bad = 0;
  for (size_t g = 0; g < groups; ++g, p += 4) {
    unsigned a = kUueTable[p[0]], b = kUueTable[p[1]], c = kUueTable[p[2]], d = kUueTable[p[3]];
    bad |= a | b | c | d;
    bytes[g * 3] = static_cast<unsigned char>((a << 2) | (b >> 4));
    bytes[g * 3 + 1] = static_cast<unsigned char>((b << 4) | (c >> 2));
    bytes[g * 3 + 2] = static_cast<unsigned char>((c << 6) | d);
  }
  if ((bad & 0x80) != 0) return false;
  // Only n bytes are kept, so the padding of the last group is dropped: n = 4 decodes 2 groups, 6
  // bytes, and keeps 4.
  out->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  return true;
}

uint16_t BsdSum(uint16_t sum, std::string_view bytes) {
  for (unsigned char c : bytes) {
    sum = static_cast<uint16_t>((sum >> 1) | ((sum & 1) << 15));
    sum = static_cast<uint16_t>(sum + c);
  }
  return sum;
}

std::string PlainFileName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  size_t lead = out.find_first_not_of(' ');
  out.erase(0, lead == std::string::npos ? out.size() : lead);
  if (out == "." || out == "..") out.clear();
  if (out.size() > 255) out.resize(255);
  return out;
}

}  // namespace tv::kernel
