// What an external extractor left in its folder: taken under the rule of bundle_reader.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "kernel/fs_ops.h"
#include "kernel/transit/bundle_reader.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

// SizeOfTree does not open folders found at this depth, so their files add nothing to the total.
constexpr int kMaxDepth = 32;  // of folders an extractor made; deeper ones are removed unread

// The name is zero-padded to eight decimal digits, so 1 gives "00000001.pkt".
std::string PacketName(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%08llu.pkt", static_cast<unsigned long long>(number));
  return name;
}

// Adds the sizes of the regular files under `dir` to *total (never through links); false when
// the folder cannot be read.
bool SizeOfTree(int dirfd, int depth, uint64_t* total) {
  // Once fdopendir succeeds, closedir at the end closes dirfd. On failure it must be closed here,
  // and each call owns the descriptor it is given.
  DIR* d = fdopendir(dirfd);
  if (d == nullptr) {
    close(dirfd);
    return false;
  }
  bool ok = true;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link is stat'd as itself, so it counts neither as a file nor as a
    // folder. An entry that is gone by now is skipped.
    if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      *total += static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
      // O_NOFOLLOW keeps a folder swapped for a link after fstatat from being entered.
      int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A subfolder that cannot be opened or read fails the whole count, but the rest is still
      // added.
      if (sub < 0 || !SizeOfTree(sub, depth + 1, total)) ok = false;
    }
  }
  closedir(d);
  return ok;
}

}  // namespace

BundleReadResult TakeExtracted(const std::string& raw, const std::string& folder,
                               const BundleReadLimits& limits, const RefusedEntry& refused) {
  BundleReadResult result;
  auto remove_raw = [&raw] {
    CleanDir(raw);
    rmdir(raw.c_str());
  };
  int top = open(raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0 || !SizeOfTree(top, 0, &result.bytes)) {
    result.outcome = BundleOutcome::kIoError;
    // errno can be zero or stale when a deeper read failed, hence the EIO fallback.
    result.error = std::strerror(errno != 0 ? errno : EIO);
    remove_raw();
    return result;
  }
  // The size is checked before anything moves, so kTooLarge leaves `folder` as it was.
  if (limits.max_bytes != 0 && result.bytes > limits.max_bytes) {
    result.outcome = BundleOutcome::kTooLarge;
    remove_raw();
    return result;
  }
  std::vector<std::string> names = files::NamesInFolder(raw);
  // Byte order puts "B.PKT" before "a.pkt", so B becomes 00000001.pkt.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = raw + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    std::optional<EntryRefusal> why;
    if (S_ISLNK(st.st_mode))
      why = EntryRefusal::kLink;
    else if (S_ISDIR(st.st_mode))
      why = EntryRefusal::kFolder;
    else if (!S_ISREG(st.st_mode))
      why = EntryRefusal::kSpecial;
    else if (!IsPlainPacketName(name))
      why = EntryRefusal::kName;
    if (why.has_value()) {
      ++result.refused;
      if (refused) refused(name, *why);
      continue;
    }
    // Only taken packets raise the number, so refused entries leave no gap.
    const std::string to = folder + "/" + PacketName(result.packets + 1);
    // On a rename failure the loop stops, and packets already moved stay in `folder`.
    if (int e = RenameNoReplace(path, to); e != 0) {
      result.outcome = BundleOutcome::kIoError;
      result.error = std::strerror(e);
      break;
    }
    ++result.packets;
  }
  // `raw` goes on every path, including after an I/O error.
  remove_raw();
  return result;
}

}  // namespace tv::kernel
