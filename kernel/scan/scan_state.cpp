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
#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// One journal record: the tag, a tab, the number, a line end, then blanks up to the size.
constexpr size_t kJournalRecord = 512;

bool ParsePosition(const std::string& line, std::string* tag, uint32_t* number) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) return false;
  uint64_t n = 0;
  if (!ParseDecimal(std::string_view(line).substr(tab + 1), 0xFFFFFFFFu, &n)) return false;
  *tag = line.substr(0, tab);
  *number = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

std::string ScanPositionsFile() {
  return StateDirectory() + "/scan.positions";
}

ScanPositions::~ScanPositions() {
  if (journal_fd_ >= 0) close(journal_fd_);
}

std::string ScanPositions::JournalFile() const {
  std::string dir = file_.substr(0, file_.rfind('/') + 1);
  return dir + "scan.current";
}

bool ScanPositions::Load(std::string* error) {
  positions_.clear();
  std::string line, tag;
  uint32_t number = 0;
  std::ifstream in(file_, std::ios::binary);
  if (!in && errno != ENOENT) {
    *error = std::strerror(errno);
    return false;
  }
  while (in && std::getline(in, line))
    if (ParsePosition(line, &tag, &number)) Set(tag, number);
  // A journal left behind holds the newest position of the area that run was in; the next save
  // takes it over.
  std::ifstream journal(JournalFile(), std::ios::binary);
  if (journal) journal_dirty_ = true;
  if (journal && std::getline(journal, line) && ParsePosition(line, &tag, &number))
    Set(tag, number);
  return true;
}

bool ScanPositions::Note(const std::string& tag, uint32_t number, std::string* error,
                         bool durable) {
  Set(tag, number);
  auto it = positions_.find(UpperText(tag));
  if (it == positions_.end()) return true;
  std::string record = it->second.first + '\t' + std::to_string(number) + '\n';
  if (record.size() > kJournalRecord) return Save(error, durable);
  record.resize(kJournalRecord, ' ');
  if (journal_fd_ < 0) {
    std::string dir = file_.substr(0, file_.rfind('/'));
    if (!dir.empty() && !MakeDirs(dir)) {
      *error = dir + ": " + std::strerror(errno);
      return false;
    }
    std::string name = JournalFile();
    journal_fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (journal_fd_ < 0) {
      *error = name + ": " + std::strerror(errno);
      return false;
    }
    journal_named_ = false;
  }
  // One write of a whole record in place: a run killed at any moment leaves the old record or
  // the new one.
  journal_dirty_ = true;
  if (int e = files::PwriteAll(journal_fd_, record.data(), record.size(), 0); e != 0) {
    *error = JournalFile() + ": " + std::strerror(e);
    return false;
  }
  if (!durable) return true;
  if (fdatasync(journal_fd_) != 0) {
    *error = JournalFile() + ": " + std::strerror(errno);
    return false;
  }
  // A journal made by this run needs its folder entry on the disk too, once.
  if (!journal_named_) {
    (void)files::SyncFolder(files::FolderOf(file_));
    journal_named_ = true;
  }
  return true;
}

bool ScanPositions::ClearJournal(std::string* error) {
  if (!journal_dirty_) return true;
  std::string name = JournalFile();
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  if (journal_fd_ >= 0) close(journal_fd_);
  journal_fd_ = -1;
  journal_dirty_ = false;
  return true;
}

bool ScanPositions::Save(std::string* error, bool durable) {
  std::string dir = file_.substr(0, file_.rfind('/'));
  if (!dir.empty() && !MakeDirs(dir)) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  for (const auto& [key, value] : positions_) text << value.first << '\t' << value.second << '\n';
  if (int e = files::ReplaceFile(file_, text.str(), durable); e != 0) {
    *error = file_ + ": " + std::strerror(e);
    return false;
  }
  return ClearJournal(error);
}

uint32_t ScanPositions::Get(const std::string& tag) const {
  auto it = positions_.find(UpperText(tag));
  return it == positions_.end() ? 0 : it->second.second;
}

void ScanPositions::Set(const std::string& tag, uint32_t number) {
  // Tags never hold control bytes, but a stray tab or line end would break the file.
  std::string clean;
  for (char c : tag)
    if (static_cast<uint8_t>(c) >= 0x20) clean.push_back(c);
  if (clean.empty()) return;
  positions_[UpperText(clean)] = {clean, number};
}

}  // namespace tv::kernel
