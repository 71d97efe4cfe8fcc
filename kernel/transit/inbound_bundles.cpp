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

// Puts every file of `dir` and the folder itself on the disk.
int SyncTree(const std::string& dir) {
  for (const std::string& name : files::NamesInFolder(dir)) {
    std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
      if (int e = SyncTree(path); e != 0) return e;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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

// Tosses the packets of a finished unpack folder; the folder goes when nothing is left in it.
// False when something stays (a packet set aside, kept, or a file that is no packet): the folder
// keeps it, and a packet still there is tossed again by the next import.
bool TossFolder(const std::string& dir, const BundleToss& t) {
  for (const std::string& name : files::NamesInFolder(dir)) {
    std::string path = dir + "/" + name;
    struct stat st {};
    if (IsPacketName(name) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) t.toss(path);
  }
  t.drain();
  std::vector<std::string> left = files::NamesInFolder(dir);
  if (!left.empty()) {
    k::Log("import.unpack.leftover", {dir, std::to_string(left.size())});
    return false;
  }
  if (rmdir(dir.c_str()) != 0) k::Log("import.remove.failed", {dir, std::strerror(errno)});
  return true;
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
  std::string archiver = ArchiverBySignature(bundle);
  if (archiver.empty()) {
    k::Log("import.bundle.unknown", {bundle});
    t.set_aside(bundle);
    return kExitDataErr;
  }
  std::string dir = UnpackRoot() + "/" + InboundKey(InboundKindOf(bundle)) + "/" +
                    FileNameOf(bundle) + "." + files::RandomStem();
  std::string part = dir + ".part";
  if (int e = files::MakeDirs(part); e != 0) {
    k::Log("import.unpack.failed", {bundle, part, std::strerror(e)});
    return kExitCantCreate;
  }
  if (!archiver::UnpackAll(archiver, bundle, part)) {
    k::Log("import.bundle.bad", {bundle, archiver});
    RemoveFolder(part);
    t.set_aside(bundle);
    return kExitDataErr;
  }
  int e = SyncTree(part);
  if (e == 0 && rename(part.c_str(), dir.c_str()) != 0) e = errno;
  if (e == 0) e = files::SyncFolder(files::FolderOf(dir));
  if (e != 0) {
    k::Log("import.unpack.failed", {bundle, part, std::strerror(e)});
    RemoveFolder(part);
    return kExitIoErr;
  }
  k::Log("import.bundle.unpacked", {bundle, archiver, dir});
  TossFolder(dir, t);
  // Whatever the folder still holds is kept there; the bundle has nothing more to give.
  if (unlink(bundle.c_str()) != 0) k::Log("import.remove.failed", {bundle, std::strerror(errno)});
  return kExitOk;
}

void TossLeftoversOf(const std::string& root, const BundleToss& t) {
  for (const std::string& name : files::NamesInFolder(root)) {
    std::string dir = root + "/" + name;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (EndsWith(name, ".part")) {
      // An unpack that did not finish; its bundle is still in the inbound.
      RemoveFolder(dir);
      continue;
    }
    k::Log("import.unpack.resumed", {dir});
    TossFolder(dir, t);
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
