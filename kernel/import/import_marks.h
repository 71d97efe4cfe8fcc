// Per message base, the highest message number up to which the duplicate list knows every message
// an import put there. A run cut short leaves later messages in a base without their duplicate
// records; the next import reads them back and takes them as seen, so that tossing their packets
// again brings nothing in twice. Kept in StateDir/import.marks, a line "NUMBER<TAB>PATH" per base.
#ifndef TRELVANE_KERNEL_IMPORT_IMPORT_MARKS_H_
#define TRELVANE_KERNEL_IMPORT_IMPORT_MARKS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tv::kernel {

class ImportMarks {
 public:
  explicit ImportMarks(std::string file) : file_(std::move(file)) {}
  // Reads the file; a missing or damaged one holds no marks (lines that do not parse are skipped).
  void Load();
  std::optional<uint32_t> Get(const std::string& base_path) const;
  void Set(const std::string& base_path, uint32_t number);
  // Replaces the file (temporary file and rename, no sync: a mark that is older than the truth
  // only makes the next import read back more). `durable` syncs it: a pack that renumbered a base
  // moves marks down, and one left above the truth would make the import read back too little.
  bool Save(std::string* error, bool durable = false) const;
  const std::map<std::string, uint32_t>& all() const { return marks_; }

 private:
  std::string file_;
  std::map<std::string, uint32_t> marks_;  // by base path
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_IMPORT_MARKS_H_
