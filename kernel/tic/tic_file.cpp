/*
 * Parses the bytes of a .tic into keyword and value lines, looks them up by keyword, checks the
 * Crc, Size and file-name values, and writes lines back out. ParseTic splits on CR, LF or CR LF,
 * skips blank lines, stops at a leading ^Z, and keeps the other lines in order in TicFile::lines.
 * First and All scan those lines case-insensitively. WriteTic ends each line with CR LF, so a
 * parsed .tic is written back with its order and unknown keywords kept.
 */
#include "kernel/tic/tic_file.h"

#include "kernel/kernel_text.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns a pointer into lines, which stays valid only until lines changes; the scan runs from the
// top, so the first matching line wins.
const std::string* TicFile::First(std::string_view keyword) const {
  for (const TicLine& l : lines)
    if (SameFolded(l.keyword, keyword)) return &l.value;
  return nullptr;
}

std::vector<std::string> TicFile::All(std::string_view keyword) const {
  std::vector<std::string> out;
  for (const TicLine& l : lines)
    if (SameFolded(l.keyword, keyword)) out.push_back(l.value);
  return out;
}

bool ParseTic(std::string_view bytes, TicFile* out, std::string* error) {
  out->lines.clear();
  // The size is checked before any splitting, so an oversized input is refused without being
  // scanned.
  if (bytes.size() > kMaxTicBytes) {
    *error = "larger than " + std::to_string(kMaxTicBytes) + " bytes";
    return false;
  }
  size_t at = 0;
  size_t number = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end;
    // CR LF is one line end; a lone CR or LF is one too.
    if (at < bytes.size() && bytes[at] == '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
    // Every line is counted, blank ones too, so the number in an error matches the line in the
    // file.
    ++number;
    if (line.size() > kMaxTicLine) {
      *error = "line " + std::to_string(number) + " longer than " + std::to_string(kMaxTicLine) +
               " bytes";
      return false;
    }
    // A ^Z left by a DOS editor ends the text.
    if (!line.empty() && line.front() == '\x1a') break;
    std::string_view trimmed = Trim(line);
    if (trimmed.empty()) continue;
    size_t blank = 0;
    while (blank < trimmed.size() && !IsBlank(trimmed[blank])) ++blank;
    TicLine l;
    l.keyword = std::string(trimmed.substr(0, blank));
    std::string_view value = trimmed.substr(blank);
    if (SameFolded(l.keyword, "LDesc")) {
      // The long description is shown as it came: only the one blank after the keyword goes.
      std::string_view raw = line.substr(line.find_first_not_of(" \t"));
      raw.remove_prefix(l.keyword.size());
      if (!raw.empty() && IsBlank(raw.front())) raw.remove_prefix(1);
      l.value = std::string(raw);
    } else {
      l.value = std::string(Trim(value));
    }
    out->lines.push_back(std::move(l));
  }
  // An empty value counts as missing, so File with nothing after it fails with "no File".
  for (const char* required : {"Area", "File", "From", "Crc"}) {
    const std::string* v = out->First(required);
    if (v == nullptr || v->empty()) {
      *error = std::string("no ") + required;
      return false;
    }
  }
  return true;
}

bool ParseTicCrc(std::string_view text, uint32_t* out) {
  return ParseHexLong(text, out);
}

bool ParseTicSize(std::string_view text, uint64_t* out) {
  return ParseDecimal(text, UINT64_MAX, out);
}

bool IsSafeTicName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

std::string WriteTic(const std::vector<TicLine>& lines) {
  std::string out;
  for (const TicLine& l : lines) {
    out += l.keyword;
    // A line with an empty value is written as the keyword alone, with no trailing blank.
    if (!l.value.empty()) {
      out += ' ';
      out += l.value;
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace tv::kernel
