// The kernel's own text helpers, on top of the framework's (trelvane/text.h, short_string.h): the
// comparisons its name tables make without allocating, the truth words of configuration values and
// the trimming of blanks and tabs around keys and values.
#ifndef TRELVANE_KERNEL_KERNEL_TEXT_H_
#define TRELVANE_KERNEL_KERNEL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"
#include "trelvane/text.h"

namespace tv::kernel {

inline constexpr size_t kMaxText = 255;  // bytes of a short string

// Whether two names are equal in upper case (UpCase866), compared in place.
inline bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase866(static_cast<uint8_t>(a[i])) != UpCase866(static_cast<uint8_t>(b[i])))
      return false;
  return true;
}

// Yes/True/On/1 in any case.
bool IsTrueText(std::string_view text);
std::string TrimText(std::string_view text);  // blanks and tabs at both ends removed

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_KERNEL_TEXT_H_
