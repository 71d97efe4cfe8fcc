// uuencode: the begin line, data lines and the BSD `sum -r` checksum that DOS encoders print.
#ifndef TRELVANE_KERNEL_DECODE_UUE_H_
#define TRELVANE_KERNEL_DECODE_UUE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::kernel {

struct UueBegin {
  int mode = 0;
  std::string name;  // as written; reduce it with PlainFileName before any use
};

// "begin <octal mode> <name>"; false for anything else.
bool ParseUueBegin(std::string_view line, UueBegin* begin);
// True for the closing "end" line.
bool IsUueEnd(std::string_view line);
// Appends the bytes of one data line to *out. False (and *out unchanged) when the line is not a
// well-formed data line: a length character, then at least the groups that length needs, every
// character in the uuencode alphabet. Characters past the needed groups are ignored.
bool DecodeUueLine(std::string_view line, std::string* out);
// Bytes a data line carries (0 for the closing zero-length line); -1 when it is no data line.
int UueLineLength(std::string_view line);

// The BSD 16-bit checksum (`sum -r`): rotate right by one, add the byte.
uint16_t BsdSum(uint16_t sum, std::string_view bytes);

// A name safe to use as a file name inside one folder: the part after the last '/' or '\\',
// control bytes removed, "." and ".." refused (empty result), at most 255 bytes.
std::string PlainFileName(std::string_view name);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_DECODE_UUE_H_
