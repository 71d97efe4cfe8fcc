// Scan positions: per area tag, the highest message number a scan has handed to the services.
// Kept in one text file, StateDir/scan.positions, a line "TAG<TAB>NUMBER" per area, replaced
// atomically (temporary file, fsync, rename: files::ReplaceFile) on every save.
//
// Within an area the position moves on after every message that changed a base or had another
// effect outside itself; those steps go to a small journal beside it, StateDir/scan.current,
// rewritten in place by one write of a fixed-size record "TAG<TAB>NUMBER<LF>" padded with blanks.
// A save empties the journal; a load applies a journal left by a run that was cut short.
#ifndef TRELVANE_KERNEL_SCAN_SCAN_STATE_H_
#define TRELVANE_KERNEL_SCAN_SCAN_STATE_H_

#include <cstdint>
#include <map>
#include <string>

namespace tv::kernel {

class ScanPositions {
 public:
  explicit ScanPositions(std::string file) : file_(std::move(file)) {}
  // Reads the file; a missing file is an empty set. Lines that do not parse are skipped; false
  // with *error when the file exists but cannot be read.
  bool Load(std::string* error);
  // Writes every position; false with *error (the old file is then unchanged). `durable` syncs
  // the new file before it replaces the old one.
  bool Save(std::string* error, bool durable = true);

  // Sets the position and writes it to the journal; false with *error when that failed (the
  // position is then set but not recorded). `durable` also puts the record on the disk before
  // answering (after a message whose rules did something outside the base).
  bool Note(const std::string& tag, uint32_t number, std::string* error, bool durable = false);

  uint32_t Get(const std::string& tag) const;  // 0 when unknown; tags compare case-insensitively
  bool empty() const { return positions_.empty(); }  // no area was ever scanned
  void Set(const std::string& tag, uint32_t number);
  const std::string& file() const { return file_; }

  ScanPositions(const ScanPositions&) = delete;
  ScanPositions& operator=(const ScanPositions&) = delete;
  ~ScanPositions();

 private:
  std::string JournalFile() const;
  bool ClearJournal(std::string* error);

  std::string file_;
  int journal_fd_ = -1;
  bool journal_dirty_ = false;
  bool journal_named_ = false;  // the folder entry of the open journal is on the disk
  std::map<std::string, std::pair<std::string, uint32_t>> positions_;  // folded tag -> (tag, n)
};

std::string ScanPositionsFile();  // StateDir/scan.positions

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SCAN_SCAN_STATE_H_
