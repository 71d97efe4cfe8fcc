/*
 * Matches message text against wildcard patterns. Each Pattern sorts itself once, when built, into
 * a shape: any text, exact, prefix, suffix, infix literal or general. The simple shapes are tested
 * with memcmp or an anchored memchr search, and only the general shape goes to strMatch.
 * UpperLines holds an upper-cased copy of a whole text as one buffer of length-prefixed lines plus
 * their offsets, so an infix pattern can scan the text once and map each hit back to its line.
 * CriterionHolds tests one value against patterns and exceptions; ContainsHolds asks whether any
 * line matches a pattern without matching an exception.
 */
#include "vivu/matching.h"

#include <algorithm>
#include <cstring>

#include "trelvane/text.h"

namespace tv::vivu {

namespace {

bool IsWildcard(char c) {
  return c == '*' || c == '?';
}

std::string_view ViewOf(const uint8_t* text) {
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text + 1), text[0]);
}

// How common a byte is in upper-case message text; the search starts at the rarest byte of a
// literal, which keeps false candidates few.
int Commonness(uint8_t c) {
  // Rank by place in the string: space scores 100, 'E' 99 and so on down to 'Z' at 74; a lower
  // score means a rarer byte.
  static constexpr const char kByFrequency[] = " ETAOINSRHLDCUMFPGWYBVKXJQZ";
  // c != 0 is needed because strchr would find the terminator for a zero byte.
  if (const char* at = std::strchr(kByFrequency, c); at != nullptr && c != 0) {
    return 100 - static_cast<int>(at - kByFrequency);
  }
  if (c >= 0x80 && c <= 0x9F) return 70;  // upper-case Cyrillic
  return 10;                              // digits, punctuation, anything else
}

// Upper case of code page 866 as a table, so that a whole line costs one lookup per byte.
struct UpperTable {
  uint8_t map[256];
  UpperTable() {
    for (int c = 0; c < 256; ++c) map[c] = UpCase866(static_cast<uint8_t>(c));
  }
};

const UpperTable& Upper() {
  static const UpperTable table;
  return table;
}

// Where the literal `core` starts in `hay` at or after `from`, found through the places of its
// anchor byte; npos when nowhere.
size_t FindLiteral(std::string_view hay, std::string_view core, size_t anchor, size_t from) {
  if (core.size() > hay.size()) return std::string_view::npos;
  const char a = core[anchor];
  size_t pos = from + anchor;
  // E.g. a 10-byte hay, a 3-byte core and anchor 1 give last = 8, so the literal may start at 0
  // through 7.
  size_t last = hay.size() - core.size() + anchor;  // the last place the anchor may stand
  while (pos <= last) {
    const void* hit = std::memchr(hay.data() + pos, a, last - pos + 1);
    if (hit == nullptr) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - hay.data());
    // pos starts at from + anchor, so at - anchor never falls below from.
    if (std::memcmp(hay.data() + at - anchor, core.data(), core.size()) == 0) return at - anchor;
    pos = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace

Pattern::Pattern(std::string_view text) : pattern_(text) {
  std::string_view p = pattern_.view();
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '*') ++lead;
  // A pattern made only of stars matches anything.
  if (lead == p.size() && lead > 0) {
    shape_ = Shape::kAny;
    return;
  }
  size_t trail = 0;
  while (trail < p.size() - lead && p[p.size() - 1 - trail] == '*') ++trail;
  std::string_view core = p.substr(lead, p.size() - lead - trail);
  for (char c : core) {
    if (IsWildcard(c)) {
      shape_ = Shape::kGeneral;
      return;
    }
  }
  core_ = std::string(core);
  // The rarest byte becomes the anchor, and strict < keeps the earliest one on ties; for
  // "SEEN-BY", '-' scores 10 against at least 80 for the letters, so the anchor is 4.
  for (size_t i = 1; i < core_.size(); ++i) {
    if (Commonness(static_cast<uint8_t>(core_[i])) <
        Commonness(static_cast<uint8_t>(core_[anchor_]))) {
      anchor_ = i;
    }
  }
  // E.g. "SEEN-BY*" becomes a prefix with core "SEEN-BY", and "*ORIGIN*" becomes an infix.
  if (lead == 0 && trail == 0) {
    shape_ = Shape::kExact;
  } else if (lead == 0) {
    shape_ = Shape::kPrefix;
  } else if (trail == 0) {
    shape_ = Shape::kSuffix;
  } else {
    shape_ = Shape::kInfix;
  }
}

bool Pattern::Matches(std::string_view t) const {
  switch (shape_) {
    case Shape::kAbsent:
      return false;
    case Shape::kAny:
      return true;
    case Shape::kExact:
      return t == core_;
    case Shape::kPrefix:
      return t.size() >= core_.size() && std::memcmp(t.data(), core_.data(), core_.size()) == 0;
    case Shape::kSuffix:
      return t.size() >= core_.size() &&
             std::memcmp(t.data() + t.size() - core_.size(), core_.data(), core_.size()) == 0;
    case Shape::kInfix:
      if (core_.empty()) return true;
      return FindLiteral(t, core_, anchor_, 0) != std::string_view::npos;
    case Shape::kGeneral: {
      // strMatch takes length-prefixed strings, so the view is copied into one.
      ShortString s(t);
      return strMatch(s.pas(), pattern_.pas()) != 0;
    }
  }
  return false;
}

bool Pattern::Matches(const uint8_t* text) const {
  if (shape_ == Shape::kGeneral) {
    // A null line is matched as the empty string.
    static const uint8_t kEmpty[1] = {0};
    return strMatch(text != nullptr ? text : kEmpty, pattern_.pas()) != 0;
  }
  return Matches(ViewOf(text));
}

size_t Pattern::NextMatchingLine(const UpperLines& lines, size_t from_line) const {
  if (shape_ != Shape::kInfix) {
    for (size_t i = from_line; i < lines.size(); ++i) {
      if (Matches(lines.Line(i))) return i;
    }
    return lines.size();
  }
  // Every place of the literal in the whole copy is a candidate; it counts when it lies within
  // one line (not across the length byte between two lines).
  std::string_view flat = lines.Flat();
  const uint8_t* base = reinterpret_cast<const uint8_t*>(flat.data());
  // The search starts at the length byte of from_line, or ends at once when from_line is past the
  // last line.
  size_t from =
      from_line < lines.size() ? static_cast<size_t>(lines.Line(from_line) - base) : flat.size();
  while (from < flat.size()) {
    size_t start = FindLiteral(flat, core_, anchor_, from);
    if (start == std::string_view::npos) return lines.size();
    size_t line = lines.LineAt(start);
    const uint8_t* l = lines.Line(line);
    size_t first = static_cast<size_t>(l - base) + 1;
    // A hit counts only when it starts after its line's length byte and ends within that line's
    // l[0] bytes.
    if (start >= first && start + core_.size() <= first + l[0]) return line;
    // A rejected hit is retried one byte further on.
    from = start + 1;
  }
  return lines.size();
}

bool CriterionHolds(const uint8_t* value, const PatternList& patterns,
                    const PatternList& exceptions) {
  // With no patterns the criterion holds for any value.
  if (patterns.empty()) return true;
  bool matched = false;
  for (const Pattern& p : patterns) {
    if (p.Matches(value)) {
      matched = true;
      break;
    }
  }
  if (!matched) return false;
  for (const Pattern& r : exceptions) {
    if (r.Matches(value)) return false;
  }
  return true;
}

void UpperLines::Reset() {
  bytes_.clear();
  offsets_.clear();
  built_ = false;
}

void UpperLines::Build(TvHandle text) {
  Reset();
  int32_t count = listCount(text);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* line = listAt(text, i);
    size_t at = bytes_.size();
    offsets_.push_back(static_cast<uint32_t>(at));
    if (line == nullptr) {
      // An absent line is stored as a zero length byte, so there is still one offset per line and
      // it reads as empty.
      bytes_.push_back(0);
      continue;
    }
    // The length byte and text are copied, then only the text bytes are upper-cased through the
    // table.
    bytes_.insert(bytes_.end(), line, line + 1 + line[0]);
    const uint8_t* map = Upper().map;
    for (uint8_t *p = bytes_.data() + at + 1, *e = p + line[0]; p != e; ++p) *p = map[*p];
  }
  built_ = true;
}

size_t UpperLines::LineAt(size_t position) const {
  auto next = std::upper_bound(offsets_.begin(), offsets_.end(), static_cast<uint32_t>(position));
  return static_cast<size_t>(next - offsets_.begin()) - 1;
}

bool ContainsHolds(const UpperLines& text, const PatternList& patterns,
                   const PatternList& exceptions) {
  // An empty text or an empty pattern list counts as holding.
  if (text.size() == 0 || patterns.empty()) return true;
  for (const Pattern& p : patterns) {
    // Each matching line is checked against the exceptions, and the search moves on only when an
    // exception covers it.
    for (size_t line = p.NextMatchingLine(text, 0); line < text.size();
         line = p.NextMatchingLine(text, line + 1)) {
      bool excepted = false;
      for (const Pattern& r : exceptions) {
        if (r.Matches(text.Line(line))) {
          excepted = true;
          break;
        }
      }
      if (!excepted) return true;
    }
  }
  return false;
}

}  // namespace tv::vivu
