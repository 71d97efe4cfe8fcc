/*
 * Keeps in memory a map from each placed absolute path to its echo tag in upper case, read from
 * and written back to a file of "TAG<tab>PATH" lines. Load clears the map before reading, and Save
 * writes only what the map holds, so Load has to come first or Save would drop every earlier
 * entry.
 */
#include "kernel/tic/tic_placed.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "kernel/config.h"
#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

bool PlacedFiles::Load(std::string* error) {
  echo_of_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t tab = line.find('\t');
    // A line is skipped when its tag is empty, it has no tab, nothing follows the tab, or the path
    // is not absolute; "AREA\trel/x" is logged by its line number.
    if (tab == 0 || tab == std::string::npos || tab + 1 == line.size() || line[tab + 1] != '/') {
      k::Log("tic.placed.bad", {path_, std::to_string(number)});
      continue;
    }
    std::string file = line.substr(tab + 1);
    struct stat st {};
    // Only ENOENT forgets an entry; a file that lstat cannot see for another reason keeps its
    // owner.
    if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) continue;  // removed since
    // A path listed twice keeps the tag of its later line.
    echo_of_[file] = UpperText(line.substr(0, tab));
  }
  if (in.bad()) {
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool PlacedFiles::PlacedBy(std::string_view tag, const std::string& path) const {
  auto it = echo_of_.find(path);
  return it != echo_of_.end() && it->second == UpperText(tag);
}

bool PlacedFiles::Add(std::string_view tag, const std::string& path) {
  // Keeps every entry to what Save can write and Load reads back: no line break in either part,
  // and no tab in the tag, which would move the split Load makes.
  if (path.empty() || path[0] != '/' || path.find_first_of("\r\n") != std::string::npos ||
      tag.find_first_of("\t\r\n") != std::string_view::npos)
    return false;
  echo_of_[path] = UpperText(tag);
  return true;
}

void PlacedFiles::Remove(const std::string& path) {
  echo_of_.erase(path);
}

int PlacedFiles::Save() const {
  std::string text;
  // Lines come out sorted by path, the map's order.
  for (const auto& [file, tag] : echo_of_) text += tag + "\t" + file + "\n";
  return files::ReplaceFile(path_, text, /*sync=*/true);
}

std::string PlacedFilesPath() {
  return StateDirectory() + "/tic.placed";
}

}  // namespace tv::kernel
