#include "kernel/kernel_text.h"

namespace tv::kernel {

bool IsTrueText(std::string_view text) {
  std::string t = Fold(TrimText(text));
  return t == "YES" || t == "TRUE" || t == "ON" || t == "1";
}

std::string HandleText(uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(9, ':');
  uint16_t words[2] = {static_cast<uint16_t>(value & 0xFFFF), static_cast<uint16_t>(value >> 16)};
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) out[w * 5 + i] = kHex[(words[w] >> (12 - 4 * i)) & 0xF];
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool ParseHandleText(std::string_view text, uint32_t* value) {
  if (text.size() != 9 || text[4] != ':') return false;
  uint32_t words[2] = {0, 0};
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(text[w * 5 + i]);
      if (d < 0) return false;
      words[w] = words[w] * 16 + static_cast<uint32_t>(d);
    }
  }
  *value = words[1] << 16 | words[0];
  return true;
}

std::string VersionWordText(uint32_t version) {
  std::string out =
      std::to_string((version >> 24) & 0xFF) + "." + std::to_string((version >> 16) & 0xFF);
  if (((version >> 8) & 0xFF) != 0) out += "." + std::to_string((version >> 8) & 0xFF);
  return out;
}

std::string TrimText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace tv::kernel
