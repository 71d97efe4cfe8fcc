#include "vivu/matching.h"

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

}  // namespace

Pattern::Pattern(std::string_view text) : pattern_(text) {
  std::string_view p = pattern_.view();
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '*') ++lead;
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
      return t.size() >= core_.size() &&
             memmem(t.data(), t.size(), core_.data(), core_.size()) != nullptr;
    case Shape::kGeneral: {
      ShortString s(t);
      return strMatch(s.pas(), pattern_.pas()) != 0;
    }
  }
  return false;
}

bool Pattern::Matches(const uint8_t* text) const {
  if (shape_ == Shape::kGeneral) {
    static const uint8_t kEmpty[1] = {0};
    return strMatch(text != nullptr ? text : kEmpty, pattern_.pas()) != 0;
  }
  return Matches(ViewOf(text));
}

bool CriterionHolds(const uint8_t* value, const PatternList& patterns,
                    const PatternList& exceptions) {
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
      bytes_.push_back(0);
      continue;
    }
    bytes_.insert(bytes_.end(), line, line + 1 + line[0]);
    UpperTextInPlace(bytes_.data() + at + 1, line[0]);
  }
  built_ = true;
}

bool ContainsHolds(const UpperLines& text, const PatternList& patterns,
                   const PatternList& exceptions) {
  if (text.size() == 0 || patterns.empty()) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (CriterionHolds(text.Line(i), patterns, exceptions)) return true;
  }
  return false;
}

}  // namespace tv::vivu
