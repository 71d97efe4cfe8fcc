/*
 * Matches text against a wildcard pattern in one pass with one backtrack point; strMatch gives the
 * answer to C callers as 1 or 0.
 */
#include "kernel/str_match.h"

#include "kernel/entry_guard.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

bool WildMatch(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos;  // pattern position after the last star seen
  size_t resume = 0;                     // text position that star is tried to swallow next
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace tv::kernel

extern "C" uint8_t strMatch(const uint8_t* text, const uint8_t* pattern) noexcept {
  return tv::kernel::Guarded("strMatch", uint8_t{0}, [&]() -> uint8_t {
    return tv::kernel::WildMatch(tv::PasView(text), tv::PasView(pattern)) ? 1 : 0;
  });
}
