// The path database file: a tree kept between runs.
//
// Little-endian throughout:
//   offset 0  4 bytes  signature 0xDEADF1D0 (D0 F1 AD DE)
//   offset 4  ...      the root's node record
// A node record is 20 bytes - net, node, seen, lastSeen (DOS packed), number of children n, each
// 4 bytes - followed by the records of its n children, depth first, parent before children, in the
// order of the node's children.
//
// Reading never trusts the counts: a child count must fit in the bytes left in the file, and nodes
// are made only for records actually read, so a damaged or hostile file can neither make us
// allocate more than the file holds nor nest deeper than it. Reading and writing walk the tree
// with an explicit stack, never by recursion.
#ifndef TRELVANE_ROUTEX_DATABASE_H_
#define TRELVANE_ROUTEX_DATABASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "routex/path_tree.h"

namespace tv::routex {

inline constexpr uint32_t kDatabaseSignature = 0xDEADF1D0u;
inline constexpr int64_t kSignatureSize = 4;
inline constexpr int64_t kNodeRecordSize = 20;

struct LoadResult {
  enum Outcome {
    kLoaded,    // the whole tree was read
    kOldBase,   // another signature (or a file too short for one): tree left as the root alone
    kBadBase,   // damaged after the signature: the tree holds what was read before `offset`
    kCantOpen,  // `status` holds the open error
  };
  Outcome outcome = kLoaded;
  int status = 0;
  int64_t offset = 0;
  std::string reason;  // for kBadBase: what was wrong at `offset`
};

// Reads the tree of a database image (signature included) into `tree`, replacing its contents.
// On kBadBase the nodes read before the damage stay; a damaged root record leaves the root as it
// was.
LoadResult DecodeDatabase(std::string_view bytes, PathTree* tree);
// Which file a path named when it was looked at: a file replaced (renamed over) or rewritten since
// then has another identity.
struct FileIdentity {
  bool present = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path` now (not present when it cannot be looked at).
FileIdentity IdentityOf(const std::string& path);

// The same from the file `path`. *identity, when given, receives the identity of the file that
// was read (not present when it could not be opened).
LoadResult LoadDatabase(const std::string& path, PathTree* tree, FileIdentity* identity = nullptr);

// The database image of `tree`.
std::string EncodeDatabase(const PathTree& tree);

struct SaveResult {
  bool ok = true;
  int status = 0;       // the system's error number of the step that failed
  std::string kept_as;  // where the old file now lies, when it was set aside
};

// Writes `tree` to `path` through a temporary file of a name of its own in the same folder
// (files::AtomicFile), synced and then renamed over the old file, so that a crash, a full disk or
// another run saving at the same time never leaves a torn database: on failure the old file is as
// it was and the temporary file is removed. A new file gets the mode the umask allows (0666 at
// most), a replaced one keeps its mode. When `set_aside` is set an existing old file is first kept
// under a free name path + ".bad" (".1.bad", ".2.bad", ... when that is taken; none is ever
// overwritten): for files that could not be read, so that replacing them loses nothing.
SaveResult SaveDatabase(const std::string& path, const PathTree& tree, bool set_aside);

// The lock that runs saving the same database take in turn: an flock on path + ".lock" (a file
// left beside the database; the database itself is replaced on every save, so it cannot carry
// the lock). Released when the object goes.
class DatabaseLock {
 public:
  DatabaseLock() = default;
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  // Waits for the lock; the system's error number when it cannot be had, else 0.
  int Take(const std::string& database_path);

 private:
  int fd_ = -1;
};

}  // namespace tv::routex

#endif  // TRELVANE_ROUTEX_DATABASE_H_
