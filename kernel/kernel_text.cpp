/*
 * Recognises the truth words of configuration values (trimmed and upper-cased first, so " on "
 * counts as true) and trims blanks and tabs from both ends.
 */
#include "kernel/kernel_text.h"

namespace tv::kernel {

bool IsTrueText(std::string_view text) {
  std::string t = UpperText(TrimText(text));
  return t == "YES" || t == "TRUE" || t == "ON" || t == "1";
}

std::string TrimText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace tv::kernel
