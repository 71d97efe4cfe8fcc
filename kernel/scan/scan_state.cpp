#include "kernel/scan/scan_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kernel/config.h"
#include "kernel/fs_ops.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

std::string ScanPositionsFile() {
  return StateDirectory() + "/scan.positions";
}

bool ScanPositions::Load(std::string* error) {
  positions_.clear();
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    *error = std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    std::string digits = line.substr(tab + 1);
    if (digits.empty() || digits.size() > 10) continue;
    uint64_t n = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || n > 0xFFFFFFFFu) continue;
    Set(line.substr(0, tab), static_cast<uint32_t>(n));
  }
  return true;
}

bool ScanPositions::Save(std::string* error, bool durable) const {
  std::string dir = file_.substr(0, file_.rfind('/'));
  if (!dir.empty() && !MakeDirs(dir)) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  for (const auto& [key, value] : positions_) text << value.first << '\t' << value.second << '\n';
  std::string bytes = text.str();
  std::string temp = file_ + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ok && (!durable || fsync(fd) == 0);
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), file_.c_str()) != 0) {
    *error = file_ + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

uint32_t ScanPositions::Get(const std::string& tag) const {
  auto it = positions_.find(Fold(tag));
  return it == positions_.end() ? 0 : it->second.second;
}

void ScanPositions::Set(const std::string& tag, uint32_t number) {
  // Tags never hold control bytes, but a stray tab or line end would break the file.
  std::string clean;
  for (char c : tag)
    if (static_cast<uint8_t>(c) >= 0x20) clean.push_back(c);
  if (clean.empty()) return;
  positions_[Fold(clean)] = {clean, number};
}

}  // namespace tv::kernel
