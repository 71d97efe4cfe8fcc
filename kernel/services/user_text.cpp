/*
 * Pure string transforms for the USER service; each takes a view, returns a new string and keeps
 * nothing between calls. File names are first cut to the part after the last '/' by one shared
 * helper, so folders never reach the 8.3 or safe forms. The 8.3 path upper-cases every byte and
 * tests it against one alphabet, and it falls back to a CRC tag when the mapped name does not fit.
 * CountedFileName runs SafeFileName before it inserts its counter.
 */
#include "kernel/services/user_text.h"

#include "kernel/services/crc32.h"
#include "trelvane/text.h"

namespace tv::kernel {
namespace {

// Indexed by a 4-bit value, so entry 0xA gives 'A'.
constexpr char kHex[] = "0123456789ABCDEF";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal rather
// than throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool Allowed83(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string NamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Upper case, then every byte outside the 8.3 alphabet as '_'; *changed tells whether any byte was
// replaced.
std::string Map83(std::string_view text, bool* changed) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Each byte is upper-cased through UpCase866 before the alphabet test, so lower-case ASCII
    // letters are kept and not replaced.
    uint8_t c = UpCase866(static_cast<uint8_t>(ch));
    if (Allowed83(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
      *changed = true;
    }
  }
  return out;
}

}  // namespace

std::string FillUniqueTemplate(std::string_view name_template, uint64_t counter) {
  std::string out(name_template);
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] == '?') {
      out[i] = kHex[counter & 0xF];
      counter >>= 4;
    }
  }
  return out;
}

std::string InvalidateLine(std::string_view line) {
  std::string out(line);
  if (!out.empty() && out[0] == '\x01') out[0] = '@';
  // Index 4 is the dash of "SEEN-BY". These checks run after the 0x01 replacement, so
  // "\x01SEEN-BY" now starts with '@' and is otherwise left alone.
  if (StartsWith(out, "SEEN-BY")) {
    out[4] = '+';
  } else if (StartsWith(out, "---")) {
    out[1] = '+';
  } else if (StartsWith(out, " * Origin:")) {
    out[1] = '+';
  }
  return out;
}

std::string Name83(std::string_view name) {
  std::string part = NamePart(name);
  std::string_view whole(part);
  size_t dot = whole.rfind('.');
  std::string_view base = dot == std::string_view::npos ? whole : whole.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : whole.substr(dot + 1);
  bool changed = false;
  std::string b = Map83(base, &changed);
  std::string e = Map83(ext, &changed);
  // A name is kept only with no replaced byte, a non-empty base and the 8 and 3 limits met; "x."
  // passes with an empty extension and returns "X".
  if (!changed && !b.empty() && b.size() <= 8 && e.size() <= 3) {
    return e.empty() ? b : b + "." + e;
  }
  std::string upper = UpperText(whole);
  uint32_t crc = Crc32Update(0, upper.data(), upper.size());
  // Folds the 32-bit CRC to 16 bits, written below as four hex digits, high nibble first. An empty
  // base, as in ".profile", leaves only these digits before ".PRO".
  uint16_t tag = static_cast<uint16_t>(crc ^ (crc >> 16));
  std::string out = b.substr(0, 4);
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(tag >> shift) & 0xF]);
  if (!e.empty()) out += "." + e.substr(0, 3);
  return out;
}

std::string SafeFileName(std::string_view name) {
  std::string out = NamePart(name);
  for (char& c : out) {
    uint8_t u = static_cast<uint8_t>(c);
    if (u < 0x20 || u == 0x7F || c == ' ' || c == '/') c = '_';
  }
  // Leading dots survive the loop, so only a name that is exactly "." or ".." is replaced here.
  if (out.empty() || out == "." || out == "..") out = "_";
  return out;
}

std::string CountedFileName(std::string_view name, std::string_view counter) {
  std::string safe = SafeFileName(name);
  size_t dot = safe.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension, so ".profile" with "3" gives
  // ".profile_3".
  if (dot == std::string::npos || dot == 0) return safe + "_" + std::string(counter);
  return safe.substr(0, dot) + "_" + std::string(counter) + safe.substr(dot);
}

std::string CleanSubject(std::string_view subject) {
  std::string out(subject);
  for (char& c : out) {
    if (static_cast<uint8_t>(c) < 0x20) c = ' ';
  }
  return TrimBlanks(out);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  // Any ".." run is refused, not only a ".." part, so "a..b" and "..hidden" fail.
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    uint8_t u = static_cast<uint8_t>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace tv::kernel
