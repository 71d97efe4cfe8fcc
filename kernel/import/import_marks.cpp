/*
 * Keeps the marks in an ordered map that Load fills from the text file and Save writes back whole,
 * one "NUMBER<TAB>PATH" line per entry in path order. Get and Set touch only the map, so changes
 * reach the file only through Save. When a path appears on more than one line, the last line read
 * wins.
 */
#include "kernel/import/import_marks.h"

#include <cstring>
#include <fstream>

#include "trelvane/file_io.h"

namespace tv::kernel {

void ImportMarks::Load() {
  marks_.clear();
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    size_t tab = line.find('\t');
    // Skips lines with no tab, with nothing before the tab, with more than ten digits, or with
    // nothing after the tab. Ten digits cover any 32-bit value and keep n well clear of 64-bit
    // overflow before the range check.
    if (tab == std::string::npos || tab == 0 || tab > 10 || tab + 1 >= line.size()) continue;
    uint64_t n = 0;
    bool digits = true;
    for (size_t i = 0; i < tab; ++i) {
      if (line[i] < '0' || line[i] > '9') digits = false;
      n = n * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (digits && n <= 0xFFFFFFFFu) marks_[line.substr(tab + 1)] = static_cast<uint32_t>(n);
  }
}

std::optional<uint32_t> ImportMarks::Get(const std::string& base_path) const {
  auto it = marks_.find(base_path);
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

void ImportMarks::Set(const std::string& base_path, uint32_t number) {
  // A path with a line end cannot be written as one line; such a base simply keeps no mark.
  if (base_path.find_first_of("\r\n") != std::string::npos) return;
  marks_[base_path] = number;
}

bool ImportMarks::Save(std::string* error, bool durable) const {
  std::string text;
  for (const auto& [path, number] : marks_) text += std::to_string(number) + '\t' + path + '\n';
  if (int e = files::ReplaceFile(file_, text, durable); e != 0) {
    *error = file_ + ": " + std::strerror(e);
    return false;
  }
  return true;
}

}  // namespace tv::kernel
