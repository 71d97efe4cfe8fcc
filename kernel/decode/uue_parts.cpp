#include "kernel/decode/uue_parts.h"

#include <cctype>

#include "kernel/decode/uue.h"

namespace tv::kernel {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Digits at s[*i] (at most 4 of them); advances *i. -1 when none.
int ReadNumber(std::string_view s, size_t* i) {
  size_t start = *i;
  int value = 0;
  while (*i < s.size() && IsDigit(s[*i]) && *i - start < 4) value = value * 10 + (s[(*i)++] - '0');
  if (*i == start || (*i < s.size() && IsDigit(s[*i]))) return -1;
  return value;
}

void SkipBlanks(std::string_view s, size_t* i) {
  while (*i < s.size() && s[*i] == ' ') ++*i;
}

// "N/M" or "N of M" starting at s[i] (s lower-cased); *end is just past M.
bool NumberPair(std::string_view s, size_t i, int* n, int* m, size_t* end) {
  if (i > 0 && IsDigit(s[i - 1])) return false;
  int a = ReadNumber(s, &i);
  if (a < 0) return false;
  SkipBlanks(s, &i);
  if (i < s.size() && s[i] == '/') {
    ++i;
  } else if (s.substr(i, 3) == "of ") {
    i += 3;
  } else {
    return false;
  }
  SkipBlanks(s, &i);
  int b = ReadNumber(s, &i);
  if (b < 1 || a < 1 || a > b || b > kMaxParts) return false;
  *n = a;
  *m = b;
  *end = i;
  return true;
}

// The next blank-separated word at s[i].
std::string WordAt(std::string_view s, size_t i) {
  SkipBlanks(s, &i);
  size_t start = i;
  while (i < s.size() && s[i] != ' ') ++i;
  return std::string(s.substr(start, i - start));
}

// The word before position i.
std::string WordBefore(std::string_view s, size_t i) {
  while (i > 0 && s[i - 1] == ' ') --i;
  size_t end = i;
  while (i > 0 && s[i - 1] != ' ') --i;
  return std::string(s.substr(i, end - i));
}

// A body marker line: "section N of M of file NAME", "section N of uuencode X of file NAME",
// "section N/M file NAME", "NAME section N/M ...", "... NAME (Part N/M)".
bool BodyMarker(std::string_view line, UueMessagePart* out) {
  std::string low = LowerAscii(line);
  size_t at = low.find("section ");
  if (at != std::string::npos) {
    size_t i = at + 8;
    int n = 0, m = 0;
    size_t end = 0;
    if (NumberPair(low, i, &n, &m, &end)) {
      out->number = n;
      out->total = m;
    } else {
      size_t j = i;
      int only = ReadNumber(low, &j);
      if (only < 1 || only > kMaxParts || low.substr(j, 13) != " of uuencode ") return false;
      out->number = only;
      end = j;
    }
    size_t file = low.find("file ", end);
    if (file != std::string::npos) {
      out->marker_name = WordAt(line, file + 5);
    } else {
      out->marker_name = WordBefore(line, at);
    }
    return true;
  }
  at = low.find("(part ");
  if (at != std::string::npos) {
    int n = 0, m = 0;
    size_t end = 0;
    if (!NumberPair(low, at + 6, &n, &m, &end) || end >= low.size() || low[end] != ')')
      return false;
    out->number = n;
    out->total = m;
    out->marker_name = WordBefore(line, at);
    return true;
  }
  return false;
}

// "sum -r/size S/N section ..." or "sum -r/size S/N entire input file".
bool SumLine(std::string_view line, UueMessagePart* out) {
  std::string low = LowerAscii(line);
  size_t at = low.find("sum -r/size ");
  if (at == std::string::npos) return false;
  size_t i = at + 12;
  SkipBlanks(low, &i);
  uint64_t sum = 0, size = 0;
  size_t start = i;
  while (i < low.size() && IsDigit(low[i]) && i - start < 6) sum = sum * 10 + (low[i++] - '0');
  if (i == start || i >= low.size() || low[i] != '/' || sum > 0xFFFF) return false;
  start = ++i;
  while (i < low.size() && IsDigit(low[i]) && i - start < 15) size = size * 10 + (low[i++] - '0');
  if (i == start) return false;
  UueChecksum check{true, static_cast<uint16_t>(sum), size};
  if (low.find("entire", i) != std::string::npos) {
    out->file_check = check;
  } else if (low.find("section", i) != std::string::npos) {
    out->section_check = check;
  }
  return true;
}

// The bytes of a data line carrying some, with at most two characters past its groups (a
// per-line check character, padding); 0 for any other line (longer lines are text that happens
// to start like data).
int DataLineLength(std::string_view line) {
  int n = UueLineLength(line);
  if (n <= 0) return 0;
  size_t needed = 1 + (static_cast<size_t>(n) + 2) / 3 * 4;
  return line.size() <= needed + 2 ? n : 0;
}

bool IsZeroLine(std::string_view line) {
  return line == "`" || line == " " || line == "``" || line == "  ";
}

}  // namespace

bool SubjectPartMarker(std::string_view subject, int* number, int* total, std::string* rest) {
  std::string low = LowerAscii(subject);
  bool found = false;
  size_t from = 0, to = 0;
  for (size_t i = 0; i < low.size(); ++i) {
    int n = 0, m = 0;
    size_t end = 0;
    if (IsDigit(low[i]) && NumberPair(low, i, &n, &m, &end)) {
      found = true;
      *number = n;
      *total = m;
      from = i;
      to = end;
      i = end - 1;
    }
  }
  if (!found) return false;
  std::string joined = std::string(subject.substr(0, from)) + "#" + std::string(subject.substr(to));
  rest->clear();
  for (char c : joined) {
    if (c == ' ' && (rest->empty() || rest->back() == ' ')) continue;
    rest->push_back(c);
  }
  while (!rest->empty() && rest->back() == ' ') rest->pop_back();
  return true;
}

bool DecodeUueData(const UueMessagePart& part, size_t piece,
                   const std::function<bool(std::string_view bytes)>& take) {
  std::string bytes;
  bytes.reserve(piece + 64);
  std::string_view rest = part.data;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) end = rest.size();
    DecodeUueLine(rest.substr(0, end), &bytes);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (bytes.size() >= piece) {
      if (!take(bytes)) return false;
      bytes.clear();
    }
  }
  return bytes.empty() || take(bytes);
}

bool ReadUueMessage(std::string_view subject, const std::vector<std::string>& lines,
                    UueMessagePart* out) {
  *out = UueMessagePart();
  bool marker = false;
  bool started = false;  // the section began (a begin line or the first data line)
  // The lines a section checksum covers; summed at the end, when the message carries one.
  std::vector<std::string_view> counted;
  auto count = [out, &counted](std::string_view line) {
    counted.push_back(line);
    out->section_size += line.size() + 1;
  };
  size_t text_size = 0;
  for (const std::string& raw : lines) text_size += raw.size() + 1;
  out->data.reserve(text_size);
  counted.reserve(lines.size());
  for (const std::string& raw : lines) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '\x01') continue;
    // Once the section has begun, a data line (the bulk of the text) is taken at once: begin,
    // end and checksum lines all start with a letter outside the alphabet.
    int length = started && !out->has_end ? DataLineLength(line) : -1;
    if (length > 0) {
      out->data.append(line.substr(0, 1 + (static_cast<size_t>(length) + 2) / 3 * 4));
      out->data.push_back('\n');
      count(line);
      continue;
    }
    if (out->has_end) {
      SumLine(line, out);
      continue;
    }
    UueBegin begin;
    if (ParseUueBegin(line, &begin)) {
      if (out->has_begin) break;  // a second file: this message carries one
      // Data-like lines before the begin line were text.
      out->data.clear();
      counted.clear();
      out->section_size = 0;
      out->has_begin = true;
      out->mode = begin.mode;
      out->begin_name = begin.name;
      started = true;
      count(line);
      continue;
    }
    if (IsUueEnd(line)) {
      if (started) {
        out->has_end = true;
        count(line);
      }
      continue;
    }
    if (SumLine(line, out)) continue;
    if (!marker && !started && BodyMarker(line, out)) {
      marker = true;
      continue;
    }
    if (int n = DataLineLength(line); n > 0) {
      started = true;
      // Only the groups the length needs: a check character past them is no data.
      out->data.append(line.substr(0, 1 + (static_cast<size_t>(n) + 2) / 3 * 4));
      out->data.push_back('\n');
      count(line);
    } else if (started && IsZeroLine(line)) {
      count(line);
    }
  }
  if (out->section_check.present) {
    for (std::string_view line : counted) {
      out->section_sum = BsdSum(out->section_sum, line);
      out->section_sum = BsdSum(out->section_sum, "\n");
    }
  }
  if (!marker) {
    std::string rest;
    int n = 0, m = 0;
    if (SubjectPartMarker(subject, &n, &m, &rest)) {
      out->number = n;
      out->total = m;
    }
  } else if (out->total == 0) {
    int n = 0, m = 0;
    std::string rest;
    if (SubjectPartMarker(subject, &n, &m, &rest) && n == out->number) out->total = m;
  }
  return out->has_begin || !out->data.empty();
}

}  // namespace tv::kernel
