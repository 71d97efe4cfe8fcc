/*
 * Turns archiver command templates into text. MatchesAt compares a macro name at one position
 * without regard to case. ExpandMacros copies the template from left to right and puts in values,
 * optionally in shell-quoted form. PrepareCommand splits the template at its first comma and
 * expands the two parts differently.
 */
#include "archiver_command.h"

#include "trelvane/path.h"
#include "trelvane/text.h"

namespace tv::archiver {
namespace {

// pos is always below text.size() here, so the size test cannot wrap. Both sides are folded
// through UpCase866, so "%Target" matches "%target".
bool MatchesAt(std::string_view text, size_t pos, std::string_view lower_macro) {
  if (text.size() - pos < lower_macro.size()) return false;
  for (size_t i = 0; i < lower_macro.size(); ++i) {
    if (UpCase866(static_cast<uint8_t>(text[pos + i])) !=
        UpCase866(static_cast<uint8_t>(lower_macro[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string ShellQuote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string ExpandMacros(std::string_view text, const MacroValues& values, bool quote) {
  // Counts replacements per macro. Once a macro has used kMaxReplacements, later copies are left
  // as written, so the 255th %target stays.
  std::array<int, kMacroNames.size()> used{};
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  while (pos < text.size()) {
    bool replaced = false;
    if (text[pos] == '%') {
      for (size_t m = 0; m < kMacroNames.size(); ++m) {
        if (!values[m] || used[m] >= kMaxReplacements || !MatchesAt(text, pos, kMacroNames[m]))
          continue;
        out.append(quote ? ShellQuote(*values[m]) : *values[m]);
        ++used[m];
        // Jumps past the macro name in the template, never into the inserted value, so a value
        // holding "%archive" is not expanded again.
        pos += kMacroNames[m].size();
        replaced = true;
        break;
      }
    }
    // A '%' that starts no macro with a value is copied like any other byte, as in "100% %".
    if (!replaced) out.push_back(text[pos++]);
  }
  return out;
}

PreparedCommand PrepareCommand(std::string_view template_line, const MacroValues& values) {
  PreparedCommand p;
  size_t comma = template_line.find(',');
  // With no comma, find gives npos, so the whole line becomes the directory and the command stays
  // empty.
  std::string_view dir_part = template_line.substr(0, comma);
  std::string dir = TrimBlanks(ExpandMacros(dir_part, values, false));
  if (!dir.empty()) p.directory = WithoutBackslash(ExpandPath(dir));
  if (comma != std::string_view::npos) {
    p.command = ExpandMacros(template_line.substr(comma + 1), values, true);
  }
  return p;
}

}  // namespace tv::archiver
