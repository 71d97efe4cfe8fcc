/*
 * Keeps macros sorted longest name first, along with a table of the upper-cased bytes that can
 * start a name. Expand walks a line once from left to right: at each position it either appends
 * the text of the first name that matches or copies the byte, and it stops growing the line at 255
 * bytes. Add and Remove re-sort the list and rebuild the table whenever the set of names changes;
 * replacing a text leaves the order as it is.
 */
#include "kernel/services/macro_set.h"

#include <algorithm>

#include "trelvane/text.h"

namespace tv::kernel {
namespace {

constexpr size_t kMaxLine = 255;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Compares `upper` (already upper case) with `text` at `pos` in code page 866 upper case.
bool MatchesAt(std::string_view text, size_t pos, const std::string& upper) {
  // Expand only calls this with pos < text.size(), so the subtraction cannot wrap.
  if (text.size() - pos < upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (UpCase866(static_cast<uint8_t>(text[pos + i])) != static_cast<uint8_t>(upper[i]))
      return false;
  }
  return true;
}

}  // namespace

void MacroSet::Add(std::string_view name, std::string_view text) {
  if (name.empty()) return;
  std::string upper = UpperText(name);
  for (Macro& m : macros_) {
    if (m.upper_name == upper) {
      m.text = std::string(text);
      return;
    }
  }
  macros_.push_back(Macro{std::move(upper), std::string(text)});
  Reindex();
}

bool MacroSet::Remove(std::string_view name) {
  std::string upper = UpperText(name);
  auto it = std::find_if(macros_.begin(), macros_.end(),
                         [&](const Macro& m) { return m.upper_name == upper; });
  if (it == macros_.end()) return false;
  macros_.erase(it);
  Reindex();
  return true;
}

void MacroSet::Reindex() {
  // Sorting by length alone makes the first match the longest one: "@inboundslash" (13 bytes)
  // sorts before "@inbound" (8). stable_sort keeps names of equal length in the order they were
  // added.
  std::stable_sort(macros_.begin(), macros_.end(), [](const Macro& a, const Macro& b) {
    return a.upper_name.size() > b.upper_name.size();
  });
  first_byte_.fill(false);
  // Indexing by upper_name[0] is valid because Add never stores an empty name.
  for (const Macro& m : macros_) first_byte_[static_cast<uint8_t>(m.upper_name[0])] = true;
}

MacroSet::Expansion MacroSet::Expand(std::string_view line) const {
  Expansion out;
  out.line.reserve(kMaxLine);
  size_t pos = 0;
  // The limit is checked before each step, so one long macro text can push the line past 255
  // bytes; the resize after the loop cuts it back.
  while (pos < line.size() && out.line.size() < kMaxLine) {
    uint8_t up = UpCase866(static_cast<uint8_t>(line[pos]));
    const Macro* hit = nullptr;
    if (first_byte_[up]) {
      for (const Macro& m : macros_) {
        if (static_cast<uint8_t>(m.upper_name[0]) == up && MatchesAt(line, pos, m.upper_name)) {
          hit = &m;
          break;
        }
      }
    }
    if (hit != nullptr) {
      out.line.append(hit->text);
      out.replaced = true;
      pos += hit->upper_name.size();
    } else {
      out.line.push_back(line[pos]);
      ++pos;
    }
  }
  if (out.line.size() > kMaxLine) out.line.resize(kMaxLine);
  // Requires replaced, so a line that was blank before expansion is kept and only a line emptied
  // by a macro is dropped.
  out.empty_line = out.replaced &&
                   std::all_of(out.line.begin(), out.line.end(), [](char c) { return IsBlank(c); });
  return out;
}

}  // namespace tv::kernel
