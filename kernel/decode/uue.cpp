#include "kernel/decode/uue.h"

namespace tv::kernel {

namespace {

// Value of a uuencode character; -1 outside the alphabet (blank and backquote both stand for 0).
inline int UueValue(unsigned char c) {
  if (c < 0x20 || c > 0x60) return -1;
  return (c - 0x20) & 0x3F;
}

}  // namespace

bool ParseUueBegin(std::string_view line, UueBegin* begin) {
  if (line.substr(0, 6) != "begin ") return false;
  size_t i = 6;
  while (i < line.size() && line[i] == ' ') ++i;
  int mode = 0;
  size_t digits = 0;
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
  if (n < 0 || n > 45) return -1;
  size_t needed = (static_cast<size_t>(n) + 2) / 3 * 4;
  if (line.size() < 1 + needed) return -1;
  for (size_t i = 1; i <= needed; ++i)
    if (UueValue(static_cast<unsigned char>(line[i])) < 0) return -1;
  return n;
}

bool DecodeUueLine(std::string_view line, std::string* out) {
  int n = UueLineLength(line);
  if (n < 0) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data()) + 1;
  size_t old = out->size();
  out->resize(old + static_cast<size_t>(n));
  char* dst = out->data() + old;
  int left = n;
  while (left > 0) {
    int a = UueValue(p[0]), b = UueValue(p[1]), c = UueValue(p[2]), d = UueValue(p[3]);
    unsigned char bytes[3] = {static_cast<unsigned char>((a << 2) | (b >> 4)),
                              static_cast<unsigned char>((b << 4) | (c >> 2)),
                              static_cast<unsigned char>((c << 6) | d)};
    int take = left < 3 ? left : 3;
    for (int i = 0; i < take; ++i) *dst++ = static_cast<char>(bytes[i]);
    left -= take;
    p += 4;
  }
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
