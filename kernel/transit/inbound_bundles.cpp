#include "kernel/transit/inbound_bundles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kernel/config.h"
#include "kernel/exit_codes.h"
#include "kernel/fs_ops.h"
#include "kernel/import/unfinished_files.h"
#include "kernel/kernel_text.h"
#include "kernel/transit/bso.h"
#include "kernel/transit/bundle_reader.h"
#include "kernel/transit/inbound_trust.h"
#include "trelvane/archiver_client.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

constexpr size_t kMaxSignature = 64;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsPacketName(const std::string& name) {
  return name.size() > 4 && UpperText(name.substr(name.size() - 4)) == ".PKT";
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Matches(int fd, off_t size, const ArchiveSignature& s) {
  off_t at = s.offset >= 0 ? s.offset : size + s.offset;
  if (at < 0 || at + static_cast<off_t>(s.bytes.size()) > size) return false;
  std::string got(s.bytes.size(), '\0');
  size_t n = 0;
  return files::PreadAll(fd, got.data(), got.size(), at, &n) == 0 && n == got.size() &&
         got == s.bytes;
}

// Puts every file of the unpack folder `dir` (flat: the packets written into it) and the folder
// itself on the disk: a sync of each of a few files, one of the file system for many (a bundle
// of thousands of packets costs one journal commit, not thousands).
int SyncUnpacked(const std::string& dir) {
  constexpr size_t kSyncEachUpTo = 16;
  std::vector<std::string> names = files::NamesInFolder(dir);
  if (names.size() > kSyncEachUpTo) {
    files::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || syncfs(fd.get()) != 0) return errno;
    return 0;
  }
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    files::UniqueFd fd(
        open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid() || fsync(fd.get()) != 0) return errno;
  }
  return files::SyncFolder(dir);
}

void RemoveFolder(const std::string& dir) {
  CleanDir(dir);
  if (rmdir(dir.c_str()) != 0 && errno != ENOENT)
    k::Log("import.remove.failed", {dir, std::strerror(errno)});
}

std::string UnpackRoot() {
  return StateDirectory() + "/unpack";
}

constexpr size_t kMaxRefusalsLogged = 20;  // per bundle; the rest are counted in one line

// The total a bundle may unpack to (Import.Bundle.MaxSize, MB; 0: no limit).
uint64_t MaxUnpackedBytes() {
  static constexpr uint64_t kDefault = 256;
  std::string value = KernelKey("Import.Bundle.MaxSize");
  std::string text = TrimText(value);
  uint64_t mb = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), mb);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || mb > (1u << 30)) {
    k::Log("import.key.bad", {"Import.Bundle.MaxSize", value});
    mb = kDefault;
  }
  return mb << 20;
}

// An Archiver block whose Unpack.External is Yes: its bundles go to its ExtractAll even when the
// library reads their format.
bool WantsExternalUnpack(const std::string& archiver) {
  for (const ConfigBlock* block : BlocksOfKind("Archiver"))
    if (SameFolded(TrimText(block->name), archiver))
      return IsTrueText(TrimText(BlockValue(*block, "Unpack.External").value_or("")));
  return false;
}

bool EndsWhole(const std::string& bundle) {
  files::UniqueFd fd(open(bundle.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  return fd.valid() && ArchiveEndsWhole(fd.get());
}

// Renames an unpack folder out of the way of later runs: NAME.bad beside it, never tossed or
// reported again.
void SetFolderAside(const std::string& dir) {
  std::string target;
  if (int e = RenameAside(dir, dir, ".bad", &target); e != 0)
    k::Log("import.rename.failed", {dir, target, std::strerror(e)});
  else
    k::Log("import.unpack.aside", {dir, target});
}

// Tosses the packets of a finished unpack folder; the folder goes when nothing is left in it.
// What a first toss leaves is tossed once more by the next import when a packet is among it (a
// packet kept for later), and otherwise, or after that second toss, the folder is set aside.
void TossFolder(const std::string& dir, const BundleToss& t, bool second) {
  for (const std::string& name : files::NamesInFolder(dir)) {
    std::string path = dir + "/" + name;
    struct stat st {};
    if (IsPacketName(name) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) t.toss(path);
  }
  t.drain();
  std::vector<std::string> left = files::NamesInFolder(dir);
  if (left.empty()) {
    if (rmdir(dir.c_str()) != 0) k::Log("import.remove.failed", {dir, std::strerror(errno)});
    return;
  }
  k::Log("import.unpack.leftover", {dir, std::to_string(left.size())});
  if (second || std::none_of(left.begin(), left.end(), IsPacketName)) SetFolderAside(dir);
}

// Logs what a bundle held that is not taken: each of the first entries, then their number.
class Refusals {
 public:
  explicit Refusals(const std::string& bundle) : bundle_(bundle) {}
  void operator()(std::string_view name, EntryRefusal why) {
    if (++count_ <= kMaxRefusalsLogged)
      k::Log("import.bundle.refused", {bundle_, EscapedEntryName(name), EntryRefusalWord(why)});
  }
  void Summary() const {
    if (count_ > kMaxRefusalsLogged)
      k::Log("import.bundle.refused.more", {bundle_, std::to_string(count_ - kMaxRefusalsLogged)});
  }

 private:
  const std::string& bundle_;
  uint64_t count_ = 0;
};

// Unpacks `bundle` into the empty folder `part`, with the library or with the ExtractAll of
// `archiver`; *how names the one that read it. Logs what it refuses.
BundleReadResult Unpack(const std::string& bundle, const std::string& archiver,
                        const std::string& part, const BundleReadLimits& limits, std::string* how) {
  Refusals refusals(bundle);
  RefusedEntry refused = [&refusals](std::string_view name, EntryRefusal why) {
    refusals(name, why);
  };
  BundleReadResult r;
  r.outcome = BundleOutcome::kUnknown;
  if (archiver.empty() || !WantsExternalUnpack(archiver)) {
    r = ReadBundleFile(bundle, part, limits, refused);
    *how = archiver.empty() ? r.format : archiver;
  }
  if (r.outcome == BundleOutcome::kUnknown && !archiver.empty()) {
    // A format the library does not read (ARJ, a sysop's own), or the sysop's choice: the
    // extractor writes into a folder of its own, and only its plain packets are taken from there.
    *how = archiver;
    const std::string raw = part + "/extracted";
    if (int e = files::MakeDirs(raw); e != 0) {
      r.outcome = BundleOutcome::kIoError;
      r.error = std::strerror(e);
      return r;
    }
    if (!archiver::UnpackAll(archiver, bundle, raw)) {
      r.outcome = BundleOutcome::kUnknown;
      r.error = "ExtractAll";
      CleanDir(raw);
      rmdir(raw.c_str());
      return r;
    }
    r = TakeExtracted(raw, part, limits, refused);
  }
  refusals.Summary();
  return r;
}

int TossOne(const std::string& bundle, const BundleToss& t) {
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0) {
    k::Log("error.cant.open", {bundle, std::to_string(errno)});
    return kExitNoInput;
  }
  if (!S_ISREG(st.st_mode)) return kExitOk;  // the packet import logs such names; no bundle
  if (LeaveUnfinished(bundle, FileKind::kBundle, std::time(nullptr))) return kExitOk;
  if (st.st_size == 0) {
    // Sent and truncated at the other end, or never filled: nothing to toss.
    k::Log("import.bundle.empty", {bundle});
    if (unlink(bundle.c_str()) != 0) k::Log("import.remove.failed", {bundle, std::strerror(errno)});
    return kExitOk;
  }
  const std::string archiver = ArchiverBySignature(bundle);
  std::string dir = UnpackRoot() + "/" + InboundKey(InboundKindOf(bundle)) + "/" +
                    FileNameOf(bundle) + "." + files::RandomStem();
  std::string part = dir + ".part";
  if (int e = files::MakeDirs(part); e != 0) {
    k::Log("import.unpack.failed", {bundle, part, std::strerror(e)});
    return kExitCantCreate;
  }
  const BundleReadLimits limits{MaxUnpackedBytes()};
  std::string how;
  BundleReadResult r = Unpack(bundle, archiver, part, limits, &how);
  if (r.outcome == BundleOutcome::kWhole && !EndsWhole(bundle)) {
    // Read to its last entry, but cut inside its directory: whatever it held more is lost to
    // the reader, so the bundle is kept.
    r.outcome = BundleOutcome::kDamaged;
    r.error = "cut short";
  }
  switch (r.outcome) {
    case BundleOutcome::kWhole:
    case BundleOutcome::kDamaged:
      break;
    case BundleOutcome::kUnknown:
      if (archiver.empty())
        k::Log("import.bundle.unknown", {bundle});
      else
        k::Log("import.bundle.bad", {bundle, archiver});
      RemoveFolder(part);
      t.set_aside(bundle);
      return kExitDataErr;
    case BundleOutcome::kTooLarge:
      // A bomb, or more than this node takes at once: nothing of it is tossed.
      k::Log("import.bundle.toolarge", {bundle, std::to_string(limits.max_bytes >> 20)});
      RemoveFolder(part);
      t.set_aside(bundle);
      return kExitDataErr;
    case BundleOutcome::kIoError:
      k::Log("import.unpack.failed", {bundle, part, r.error});
      RemoveFolder(part);
      return kExitIoErr;
  }
  int e = SyncUnpacked(part);
  if (e == 0 && rename(part.c_str(), dir.c_str()) != 0) e = errno;
  if (e == 0) e = files::SyncFolder(files::FolderOf(dir));
  if (e != 0) {
    k::Log("import.unpack.failed", {bundle, part, std::strerror(e)});
    RemoveFolder(part);
    return kExitIoErr;
  }
  k::Log("import.bundle.unpacked", {bundle, how, dir});
  if (r.outcome == BundleOutcome::kDamaged)
    k::Log("import.bundle.damaged", {bundle, r.entry, r.error});
  TossFolder(dir, t, /*second=*/false);
  if (r.outcome == BundleOutcome::kDamaged || r.refused != 0) {
    // Its good packets are tossed; the bundle stays, set aside, with what was not taken.
    t.set_aside(bundle);
    return kExitDataErr;
  }
  // Whatever the folder still holds is kept there; the bundle has nothing more to give.
  if (unlink(bundle.c_str()) != 0) k::Log("import.remove.failed", {bundle, std::strerror(errno)});
  return kExitOk;
}

void TossLeftoversOf(const std::string& root, const BundleToss& t) {
  for (const std::string& name : files::NamesInFolder(root)) {
    std::string dir = root + "/" + name;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (EndsWith(name, ".bad")) continue;  // set aside for the sysop
    if (EndsWith(name, ".part")) {
      // An unpack that did not finish; its bundle is still in the inbound.
      RemoveFolder(dir);
      continue;
    }
    k::Log("import.unpack.resumed", {dir});
    TossFolder(dir, t, /*second=*/true);
  }
}

}  // namespace

bool ParseSignature(std::string_view text, ArchiveSignature* out) {
  static const CharSet kBlanks(" \t");
  std::string value = TrimText(text);
  if (CountWords(value, kBlanks) != 2) return false;
  std::string offset = NthWord(1, value, kBlanks), hex = NthWord(2, value, kBlanks);
  ArchiveSignature s;
  auto [p, ec] = std::from_chars(offset.data(), offset.data() + offset.size(), s.offset);
  if (ec != std::errc() || p != offset.data() + offset.size() || s.offset > (1 << 20) ||
      s.offset < -(1 << 20))
    return false;
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxSignature) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    s.bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  *out = std::move(s);
  return true;
}

std::string ArchiverBySignature(const std::string& path) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  for (const ConfigBlock* block : BlocksOfKind("Archiver")) {
    for (const std::string& value : BlockValues(*block, "Signature")) {
      ArchiveSignature s;
      if (!ParseSignature(value, &s)) {
        k::Log("import.signature.bad", {block->name, value});
        continue;
      }
      if (Matches(fd.get(), st.st_size, s)) return block->name;
    }
  }
  return {};
}

std::vector<std::string> InboundBundles() {
  std::vector<std::string> found;
  for (const InboundFolder& inbound : InboundFolders())
    for (const std::string& name : files::NamesInFolder(inbound.folder))
      if (IsBundleName(name)) found.push_back(inbound.folder + "/" + name);
  return found;
}

void TakeNamedBundles(std::vector<std::string>* named, std::vector<std::string>* bundles) {
  auto is_bundle = [](const std::string& p) { return IsBundleName(FileNameOf(p)); };
  for (const std::string& p : *named)
    if (is_bundle(p)) bundles->push_back(p);
  named->erase(std::remove_if(named->begin(), named->end(), is_bundle), named->end());
}

std::string UnpackedFrom(const std::string& packet_path) {
  const std::string root = UnpackRoot() + "/";
  if (packet_path.compare(0, root.size(), root) != 0) return {};
  std::string rest = packet_path.substr(root.size());
  std::string key = rest.substr(0, rest.find('/'));
  if (key.size() == rest.size() || !InboundKindOfKey(key).has_value()) return {};
  return key;
}

int TossLeftoverUnpacks(const BundleToss& t) {
  for (InboundKind kind : {InboundKind::kSecure, InboundKind::kInsecure, InboundKind::kLocal})
    TossLeftoversOf(UnpackRoot() + "/" + InboundKey(kind), t);
  return kExitOk;
}

int TossBundles(const std::vector<std::string>& bundles, const BundleToss& t) {
  int result = kExitOk;
  for (const std::string& bundle : bundles) {
    int code = TossOne(bundle, t);
    if (result == kExitOk) result = code;
  }
  return result;
}

}  // namespace tv::kernel
