// .tic files: the companion of a file sent in a file echo. A line is `Keyword value`; keywords
// compare case-insensitively; lines end CR LF, LF or CR. The reader keeps every line in its order,
// unknown keywords included, so that a forwarded .tic passes them on as they came.
//
//   Area NODE.FILES          File nodelist.z12         Crc 1A2B3C4D        Size 12345
//   Origin 2:5020/1          From 2:5020/1             To 2:5020/9999      Pw secret
//   Desc The nodelist        LDesc  (art, not trimmed) Replaces nodelist.z*
//   Path 2:5020/1 1765700000 Sun Dec 14 08:00:00 2025 UTC
//   Seenby 2:5020/1
#ifndef TRELVANE_KERNEL_TIC_TIC_FILE_H_
#define TRELVANE_KERNEL_TIC_TIC_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

// A line longer than this (without its end) makes the .tic bad; so does a file larger than
// kMaxTicBytes, which no sender writes and which is not read into memory whole.
inline constexpr size_t kMaxTicLine = 256;
inline constexpr size_t kMaxTicBytes = 64 * 1024;

struct TicLine {
  std::string keyword;  // as written
  std::string value;    // blanks around it removed, except for LDesc, which keeps its art
};

struct TicFile {
  std::vector<TicLine> lines;

  // The value of the first line of that keyword (any case); nullptr when there is none.
  const std::string* First(std::string_view keyword) const;
  // The values of every line of that keyword, in order.
  std::vector<std::string> All(std::string_view keyword) const;
};

// Reads the bytes of a .tic. False with the reason in *error for a file that is too large, a line
// that is too long, or one of the keywords every .tic must carry (Area, File, From, Crc) missing.
// Any bytes are safe to give.
bool ParseTic(std::string_view bytes, TicFile* out, std::string* error);

// The Crc value as a number: 1 to 8 hex digits; false for anything else.
bool ParseTicCrc(std::string_view text, uint32_t* out);
// The Size value: decimal digits only, at most 19 of them.
bool ParseTicSize(std::string_view text, uint64_t* out);

// A name the .tic may give for its file: no path (`/`, `\`, `:`), not `.` or `..`, no control
// bytes, at most 255 bytes.
bool IsSafeTicName(std::string_view name);

// The lines written out, each ending CR LF.
std::string WriteTic(const std::vector<TicLine>& lines);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TIC_TIC_FILE_H_
