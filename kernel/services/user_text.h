// The text operations of the USER service, as pure functions (no kernel state).
#ifndef TRELVANE_KERNEL_SERVICES_USER_TEXT_H_
#define TRELVANE_KERNEL_SERVICES_USER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::kernel {

// Every '?' of the template becomes one upper-case hexadecimal digit of `counter`, the last '?'
// taking the lowest digit; a template without '?' comes back unchanged.
std::string FillUniqueTemplate(std::string_view name_template, uint64_t counter);

// Makes a control line harmless: a leading 0x01 becomes '@'; then a line that begins with
// "SEEN-BY" gets "SEEN+BY", a tear line ("---" at the start) gets "-+-", and " * Origin:" at the
// start becomes " + Origin:".
std::string InvalidateLine(std::string_view line);

// The 8.3 form of the name part of `name`: only A-Z, 0-9, '_' and '-', a base of at most 8 and an
// extension of at most 3 characters, always the same for the same input. A name that is already
// such a name (in any letter case) is only upper-cased; any other gets the first four characters
// of its base followed by four hexadecimal digits of a CRC of the whole name, so that two long
// names that share a beginning still differ.
std::string Name83(std::string_view name);

// A name that is safe as one file name: the name part after the last '/', with control bytes,
// '/' and blanks replaced by '_'; "", "." and ".." become "_".
std::string SafeFileName(std::string_view name);

// SafeFileName with the counter inserted before the extension: ("readme.txt", 3) gives
// "readme_3.txt", ("readme", 3) gives "readme_3".
std::string CountedFileName(std::string_view name, std::string_view counter);

// A subject line with blanks at both ends removed and control bytes replaced by blanks.
std::string CleanSubject(std::string_view subject);

// True when `name` can name a file inside a folder and nothing else: not empty, no '/', not "."
// or "..", no ".." part, no control bytes.
bool IsPlainFileName(std::string_view name);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SERVICES_USER_TEXT_H_
