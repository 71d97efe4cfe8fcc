// Matching of rule-block criteria: configured patterns, the criterion test on one value and the
// Contains test on the upper-case copy of a message body.
#ifndef TRELVANE_VIVU_MATCHING_H_
#define TRELVANE_VIVU_MATCHING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::vivu {

class UpperLines;

// One configured pattern. `*` matches any run of bytes, `?` any one byte, every other byte only
// itself (case-sensitive): the language of the kernel's strMatch. The shapes rules use most (no
// wildcard, TEXT*, *TEXT, *TEXT*, *) are answered here without a kernel call and with the result
// strMatch gives; every other pattern is handed to strMatch. An absent pattern (a nil list item)
// matches nothing.
class Pattern {
 public:
  static Pattern Absent() { return Pattern(); }
  explicit Pattern(std::string_view text);

  bool absent() const { return shape_ == Shape::kAbsent; }
  std::string_view text() const { return pattern_.view(); }

  // `text` is a short string (a length byte and the bytes); null counts as the empty text.
  bool Matches(const uint8_t* text) const;
  bool Matches(std::string_view text) const;
  // The first line of `lines`, counted from 0 and not before `from_line`, that the pattern
  // matches; lines.size() when there is none.
  size_t NextMatchingLine(const UpperLines& lines, size_t from_line) const;

 private:
  enum class Shape : uint8_t { kAbsent, kExact, kPrefix, kSuffix, kInfix, kAny, kGeneral };
  Pattern() = default;

  Shape shape_ = Shape::kAbsent;
  std::string core_;     // the literal part of the simple shapes
  size_t anchor_ = 0;    // the position in core_ of its least common byte, searched first
  ShortString pattern_;  // the pattern as configured, for strMatch
};

// Patterns in configured order; absent items keep their place.
using PatternList = std::vector<Pattern>;

// The criterion test: holds when `patterns` is empty, or when some pattern matches `value` and no
// exception matches it. `value` is the upper-case text as a short string.
bool CriterionHolds(const uint8_t* value, const PatternList& patterns,
                    const PatternList& exceptions);

// The upper-case copy of a message body, one short string per line, built at most once per
// message. Kept in one flat buffer that is reused from message to message.
class UpperLines {
 public:
  // Forgets the lines; the copy counts as not built.
  void Reset();
  // Copies every line of the kernel list `text` in upper case; nil items become empty lines.
  void Build(TvHandle text);
  bool built() const { return built_; }
  size_t size() const { return offsets_.size(); }
  const uint8_t* Line(size_t index) const { return bytes_.data() + offsets_[index]; }  // from 0
  // All lines back to back, each a length byte and its bytes; offsets_[i] is where line i starts.
  std::string_view Flat() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }
  // The line that holds byte `position` of Flat() (a line's length byte counts as its own).
  size_t LineAt(size_t position) const;

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> offsets_;
  bool built_ = false;
};

// The Contains test: holds when the copy has no lines; otherwise when the criterion test holds for
// some line (so an empty pattern list holds at the first line). The lines a pattern matches are
// searched over the whole copy at once; only those lines are tested against the exceptions.
bool ContainsHolds(const UpperLines& text, const PatternList& patterns,
                   const PatternList& exceptions);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_MATCHING_H_
