// Parts of multi-part uuencoded sets waiting in the state folder (decode/<set>/NNN.part) until the
// set is complete. Every part file is written whole under a temporary name and renamed, so a crash
// leaves a part either absent or complete.
#ifndef TRELVANE_KERNEL_DECODE_PENDING_SETS_H_
#define TRELVANE_KERNEL_DECODE_PENDING_SETS_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/decode/uue_parts.h"

namespace tv::kernel {

// One stored part as read back.
struct StoredPart {
  int number = 0;
  int total = 0;
  int64_t arrived = 0;  // time(), when it was stored
  std::string name;     // the name the set is known by (begin line or marker)
  UueMessagePart part;  // data lines, begin/end, checksums
};

class MultipartStore {
 public:
  explicit MultipartStore(std::string folder) : folder_(std::move(folder)) {}

  // Folder of the set with that key (area, sender and name or subject).
  std::string SetFolder(const std::string& key) const;
  // Stores a part (replacing one of the same number); 0 or errno.
  int Put(const std::string& key, const std::string& name, const UueMessagePart& part, int64_t now);
  // The parts of a set, ascending; unreadable part files are left out with their paths in *bad.
  std::vector<StoredPart> Parts(const std::string& set_folder, std::vector<std::string>* bad) const;
  // Every set folder.
  std::vector<std::string> Sets() const;
  void Remove(const std::string& set_folder) const;

 private:
  std::string folder_;
};

// Whether the parts make a whole set: parts 1..N all present, the first with its begin line and
// the last with its end line (N announced, or the number of the part that ends).
bool SetComplete(const std::vector<StoredPart>& parts, int* total);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_DECODE_PENDING_SETS_H_
