// Turning an ARCHIVER command-line template into a working directory and a shell command. Pure
// text functions, kept apart from archiver_client.cpp so that they can be tested without a kernel.
#ifndef TRELVANE_FRAMEWORK_ARCHIVER_COMMAND_H_
#define TRELVANE_FRAMEWORK_ARCHIVER_COMMAND_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "trelvane/archiver_client.h"

namespace tv::archiver {

// The template macros in the order they are tried at each position: a longer macro always comes
// before the shorter one that is its prefix (%targetslash before %target).
enum Macro { kArchive, kFileName, kJFileName, kTargetSlash, kTarget, kSourceSlash, kSource };
inline constexpr std::array<std::string_view, 7> kMacroNames = {
    "%archive", "%filename", "%jfilename", "%targetslash", "%target", "%sourceslash", "%source"};
inline constexpr int kMaxReplacements = 254;  // per macro

// The value of each macro for one operation; a macro without a value stays as written.
using MacroValues = std::array<std::optional<std::string>, 7>;

// One argument for the POSIX shell: the value in single quotes, each ' written as '\''.
std::string ShellQuote(std::string_view value);

// Replaces the macros in `text` (compared in code page 866 upper case, so %TARGET matches) in one
// pass from left to right; the scan goes on after each inserted value, so a value is never searched
// for macros again - a file name that contains "%archive" stays that file name. With `quote` every
// value is inserted in ShellQuote form.
std::string ExpandMacros(std::string_view text, const MacroValues& values, bool quote);

// PreparedCommand (trelvane/archiver_client.h): its command is empty when the template has no
// comma.

// Splits the template at its first comma. The part before it, with the macros expanded as plain
// text (it is never given to a shell) and blanks trimmed, is the working directory, made
// absolute; the part after it, with every value quoted, is the command.
PreparedCommand PrepareCommand(std::string_view template_line, const MacroValues& values);

}  // namespace tv::archiver

#endif  // TRELVANE_FRAMEWORK_ARCHIVER_COMMAND_H_
