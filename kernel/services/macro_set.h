// A USER macro set: named replacements expanded in template lines.
#ifndef TRELVANE_KERNEL_SERVICES_MACRO_SET_H_
#define TRELVANE_KERNEL_SERVICES_MACRO_SET_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

class MacroSet {
 public:
  // Adds a macro or replaces the text of one with the same name. Names compare in code page 866
  // upper case; an empty name is ignored.
  void Add(std::string_view name, std::string_view text);
  // Removes the macro of that name; false when there is none.
  bool Remove(std::string_view name);

  struct Expansion {
    std::string line;       // cut at 255 bytes
    bool replaced = false;  // at least one macro occurred in the line
    // The line held a macro and nothing but blanks remains: the caller drops it.
    bool empty_line = false;
  };
  // One pass from left to right: at each position the longest macro name that matches is replaced
  // and the scan goes on after it, so `@inbound` never eats `@inboundslash` and a macro's text is
  // never expanded again.
  Expansion Expand(std::string_view line) const;

  size_t size() const { return macros_.size(); }

 private:
  struct Macro {
    std::string upper_name;
    std::string text;
  };
  void Reindex();

  std::vector<Macro> macros_;  // longest names first
  // Bit per upper-cased byte that begins some name: positions whose byte is not a first byte are
  // skipped without comparing.
  std::array<bool, 256> first_byte_{};
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SERVICES_MACRO_SET_H_
