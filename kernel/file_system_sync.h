// One sync of each file system a step wrote to, in place of one fsync for every file and folder
// it touched. A commit round of an import writes to the bases, to a packet for each link, to its
// journal and to the duplicate list; an fsync of each costs a journal commit of the file system
// each, and a hub with many links pays them per round. syncfs(2) puts every dirty page, inode and
// folder entry of the file system on the disk in one commit, and reports a write-back error of
// any of them that happened since the descriptor was opened (Linux 5.8 and later). So each file
// system is opened once, before the first write of the run: an error of any later write reaches
// one of our syncs.
#ifndef TRELVANE_KERNEL_FILE_SYSTEM_SYNC_H_
#define TRELVANE_KERNEL_FILE_SYSTEM_SYNC_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "trelvane/fd_io.h"

namespace tv::kernel {

class FileSystemSync {
 public:
  // Watches the file system that holds `path` (an existing file or folder) from now on; nothing
  // when it is watched already. 0 or errno.
  int Watch(const std::string& path);
  // syncfs of every watched file system, each once; 0, or the first errno with *which naming the
  // path it was watched through. A copy syncs the same file systems (the descriptors are shared),
  // so a round may take one to another thread.
  int Sync(std::string* which) const;
  bool empty() const { return systems_.empty(); }

 private:
  struct System {
    dev_t device = 0;
    std::string path;
    std::shared_ptr<files::UniqueFd> fd;
  };
  std::vector<System> systems_;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_FILE_SYSTEM_SYNC_H_
