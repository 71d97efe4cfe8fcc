// What one message carries of a uuencoded file: a whole file (begin ... end), or one part of a
// multi-part set announced in the subject or the body ("[2/5]", "Part 2 of 5", "section 2 of 5 of
// file NAME", the R.E.M. "section 2 of uuencode 5.25 of file NAME" header ...), with the
// `sum -r/size` checksum lines DOS encoders write.
#ifndef TRELVANE_KERNEL_DECODE_UUE_PARTS_H_
#define TRELVANE_KERNEL_DECODE_UUE_PARTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

constexpr int kMaxParts = 999;

struct UueChecksum {
  bool present = false;
  uint16_t sum = 0;
  uint64_t size = 0;
};

struct UueMessagePart {
  int number = 0;           // 0: no part marker found
  int total = 0;            // 0: not announced
  std::string marker_name;  // file name from a body marker ("of file NAME"), as written
  bool has_begin = false;
  int mode = 0;
  std::string begin_name;  // as written on the begin line
  bool has_end = false;
  std::string data;  // the data lines in order, each ending in LF (zero-length lines left out)
  // The text from the begin line (or the first data line) to the end line, each line counted as
  // ending in LF: what a section checksum covers.
  uint16_t section_sum = 0;
  uint64_t section_size = 0;
  UueChecksum section_check;  // `sum -r/size S/N section ...`
  UueChecksum file_check;     // `sum -r/size S/N entire input file`
};

// Decodes the data lines of a part piece by piece: `take` gets about `piece` bytes at a time (the
// last piece shorter, none for a part without bytes); false from `take` stops, and is answered.
bool DecodeUueData(const UueMessagePart& part, size_t piece,
                   const std::function<bool(std::string_view bytes)>& take);

// Reads one message. False when it carries no uuencoded data at all.
bool ReadUueMessage(std::string_view subject, const std::vector<std::string>& lines,
                    UueMessagePart* out);

// A part marker "N/M" or "N of M" (after "part", "section", in brackets or after a dash) in a
// subject; false when there is none. *rest receives the subject without the marker, blanks folded.
bool SubjectPartMarker(std::string_view subject, int* number, int* total, std::string* rest);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_DECODE_UUE_PARTS_H_
