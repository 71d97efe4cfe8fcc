#include "kernel/transit/pack_journal.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr size_t kMaxRecord = 8192;

std::string JournalPath(const std::string& gather) {
  return gather + "/" + kPackJournal;
}

// True when some process but this one has `path` in its command line (the shell that runs an
// archiver has the whole command as one argument).
bool ProcessNaming(const std::string& path) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const std::string self = std::to_string(getpid());
  bool found = false;
  while (dirent* e = readdir(proc)) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    // A zombie's command line reads empty: it runs no more.
    std::string cmdline = files::ReadUpTo("/proc/" + pid + "/cmdline", 1 << 16);
    if (cmdline.find(path) != std::string::npos) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

bool ReadPackJournal(const std::string& gather, PackRecord* out) {
  const std::string path = JournalPath(gather);
  if (access(path.c_str(), F_OK) != 0) return false;
  std::string text = files::ReadUpTo(path, kMaxRecord);
  size_t first = text.find('\n');
  size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  PackRecord r;
  if (second != std::string::npos) {
    r.bundle = text.substr(0, first);
    r.packet = text.substr(first + 1, second - first - 1);
  }
  if (r.bundle.empty() || r.bundle[0] != '/' || r.packet.empty() ||
      r.packet.find('/') != std::string::npos) {
    // Cut short before its rename, it would not be there: this is no record of ours.
    k::Log("outbound.journal.bad", {path});
    RemovePackJournal(gather);
    return false;
  }
  *out = std::move(r);
  return true;
}

int WritePackJournal(const std::string& gather, const PackRecord& record) {
  return files::ReplaceFile(JournalPath(gather), record.bundle + "\n" + record.packet + "\n",
                            /*sync=*/true);
}

void RemovePackJournal(const std::string& gather) {
  const std::string path = JournalPath(gather);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    k::Log("outbound.remove.failed", {path, std::strerror(errno)});
    return;
  }
  (void)files::SyncFolder(gather);
}

bool WaitForProcessesNaming(const std::string& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ProcessNaming(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace tv::kernel
