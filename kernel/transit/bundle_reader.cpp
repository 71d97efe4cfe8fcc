#include "kernel/transit/bundle_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/transit/zip_names.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kMaxLoggedName = 200;
constexpr int kMaxFailures = 100;  // damaged headers stepped over before the reading stops

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// The formats ARCmail travels in that the library reads without any other program. No
// compression filters: a filter the library lacks would be run as an external program, and no
// mailer sends compressed tar bundles.
ArchivePtr NewReader() {
  ArchivePtr a(archive_read_new());
  if (a == nullptr) return a;
  archive_read_support_format_zip(a.get());
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_tar(a.get());
  return a;
}

const char* FormatName(int format) {
  static const struct {
    int base;
    const char* name;
  } kNames[] = {
      {ARCHIVE_FORMAT_ZIP, "ZIP"},    {ARCHIVE_FORMAT_7ZIP, "7Z"}, {ARCHIVE_FORMAT_RAR, "RAR"},
      {ARCHIVE_FORMAT_RAR_V5, "RAR"}, {ARCHIVE_FORMAT_LHA, "LHA"}, {ARCHIVE_FORMAT_CAB, "CAB"},
      {ARCHIVE_FORMAT_TAR, "TAR"},
  };
  for (const auto& n : kNames)
    if ((format & ARCHIVE_FORMAT_BASE_MASK) == n.base) return n.name;
  return "";
}

std::string PacketName(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%08llu.pkt", static_cast<unsigned long long>(number));
  return name;
}

std::string ErrorOf(struct archive* a) {
  const char* e = archive_error_string(a);
  return e != nullptr ? e : "unknown error";
}

// One reading of an archive the library opened; the members keep the totals as it goes.
class Reader {
 public:
  // `nul_names`: the ZIP directory's names with a NUL inside (zip_names.h), whole.
  Reader(struct archive* a, const std::string& folder, const BundleReadLimits& limits,
         const RefusedEntry& refused, std::vector<std::string> nul_names)
      : a_(a),
        folder_(folder),
        limits_(limits),
        refused_(refused),
        buffer_(kBlock),
        nul_names_(std::move(nul_names)) {}

  BundleReadResult Run() {
    int failures = 0;  // headers the library stepped over
    for (bool first = true;; first = false) {
      struct archive_entry* entry = nullptr;
      int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) break;
      if (first) result_.format = FormatName(archive_format(a_));
      if (first && r < ARCHIVE_WARN && result_.format[0] == '\0') {
        result_.outcome = BundleOutcome::kUnknown;
        result_.error = ErrorOf(a_);
        return result_;
      }
      if (r < ARCHIVE_WARN || entry == nullptr) {
        Damaged(entry != nullptr ? archive_entry_pathname(entry) : nullptr);
        if (r == ARCHIVE_FAILED && entry != nullptr && ++failures < kMaxFailures)
          continue;  // this entry only
        break;
      }
      if (!Entry(entry)) break;
    }
    return result_;
  }

 private:
  // False when the reading must stop.
  bool Entry(struct archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    std::string_view name = raw != nullptr ? raw : "";
    const mode_t type = archive_entry_filetype(entry);
    std::optional<EntryRefusal> why;
    if (const std::string* whole = CutAtNul(name); whole != nullptr) {
      name = *whole;  // refused, and logged, with its whole name
      why = EntryRefusal::kName;
    } else if (archive_entry_symlink(entry) != nullptr ||
               archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK)
      why = EntryRefusal::kLink;
    else if (type == AE_IFDIR)
      why = EntryRefusal::kFolder;
    else if (type != AE_IFREG)
      why = EntryRefusal::kSpecial;
    else if (!IsPlainPacketName(name))
      why = EntryRefusal::kName;
    else if (archive_entry_is_encrypted(entry))
      why = EntryRefusal::kEncrypted;
    // What an entry says it holds is known before a byte of it is unpacked.
    if (limits_.max_bytes != 0 && archive_entry_size_is_set(entry) &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limits_.max_bytes - result_.bytes) {
      result_.outcome = BundleOutcome::kTooLarge;
      return false;
    }
    if (why.has_value()) {
      ++result_.refused;
      if (refused_) refused_(name, *why);
      if (*why == EntryRefusal::kEncrypted) return archive_read_data_skip(a_) == ARCHIVE_OK;
      // Unpacked and dropped: a bomb under any name is stopped too.
      return Copy(-1, name) != Step::kStop;
    }
    if (folder_.empty()) return Copy(-1, name) != Step::kStop;
    const std::string path = folder_ + "/" + PacketName(result_.packets + 1);
    files::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return IoError(errno);
    Step step = Copy(fd.get(), name);
    int e = fd.Close();
    if (step == Step::kWhole && e == 0) {
      ++result_.packets;
      return true;
    }
    unlink(path.c_str());  // a packet is taken whole or not at all
    if (step == Step::kWhole) return IoError(e);
    return step == Step::kBroken;
  }

  enum class Step {
    kWhole,   // the entry was read to its end
    kBroken,  // the entry is damaged; the library can go on with the next one
    kStop,    // the reading ends here (the outcome says why)
  };

  // Unpacks the current entry into `fd` (-1: nowhere).
  Step Copy(int fd, std::string_view name) {
    for (;;) {
      la_ssize_t n = archive_read_data(a_, buffer_.data(), buffer_.size());
      if (n == 0) return Step::kWhole;
      if (n < 0) {
        Damaged(std::string(name).c_str());
        return n == ARCHIVE_FATAL ? Step::kStop : Step::kBroken;
      }
      result_.bytes += static_cast<uint64_t>(n);
      if (limits_.max_bytes != 0 && result_.bytes > limits_.max_bytes) {
        result_.outcome = BundleOutcome::kTooLarge;
        return Step::kStop;
      }
      if (fd >= 0) {
        if (int e = files::WriteAll(fd, buffer_.data(), static_cast<size_t>(n)); e != 0) {
          IoError(e);
          return Step::kStop;
        }
      }
    }
  }

  // The whole name of a ZIP entry whose name the library cut at a NUL, or nullptr. Each such
  // name is matched once; a plain entry of the same name as the part before the NUL is refused
  // with it (the bundle is kept whole either way).
  const std::string* CutAtNul(std::string_view name) {
    if (nul_names_.empty() || result_.format != "ZIP") return nullptr;
    for (size_t i = 0; i < nul_names_.size(); ++i) {
      const std::string& n = nul_names_[i];
      if (std::string_view(n.data(), n.find('\0')) == name) {
        cut_ = n;
        nul_names_.erase(nul_names_.begin() + static_cast<std::ptrdiff_t>(i));
        return &cut_;
      }
    }
    return nullptr;
  }

  static std::string Escaped(std::string_view name) { return EscapedEntryName(name); }

  void Damaged(const char* name) {
    if (result_.outcome != BundleOutcome::kWhole) return;  // the first problem is the one told
    result_.outcome = BundleOutcome::kDamaged;
    result_.error = ErrorOf(a_);
    result_.entry = name != nullptr ? Escaped(name) : "";
  }

  bool IoError(int e) {
    result_.outcome = BundleOutcome::kIoError;
    result_.error = std::strerror(e);
    return false;
  }

  struct archive* a_;
  const std::string& folder_;
  const BundleReadLimits& limits_;
  const RefusedEntry& refused_;
  std::vector<char> buffer_;
  std::vector<std::string> nul_names_;
  std::string cut_;  // the whole name CutAtNul answered last
  BundleReadResult result_;
};

}  // namespace

const char* EntryRefusalWord(EntryRefusal why) {
  switch (why) {
    case EntryRefusal::kFolder:
      return "folder";
    case EntryRefusal::kLink:
      return "link";
    case EntryRefusal::kSpecial:
      return "special";
    case EntryRefusal::kName:
      return "name";
    case EntryRefusal::kEncrypted:
      return "encrypted";
  }
  return "name";
}

bool IsPlainPacketName(std::string_view name) {
  if (name.size() <= 4 || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  std::string_view tail = name.substr(name.size() - 4);
  static constexpr char kPkt[] = ".pkt";
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kPkt[i]) return false;
  return true;  // "..pkt" is a plain name; "." and ".." are shorter than any packet name
}

std::string EscapedEntryName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size() && i < kMaxLoggedName; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (name.size() > kMaxLoggedName) out += "...";
  return out;
}

BundleReadResult ReadBundleFile(const std::string& path, const std::string& folder,
                                const BundleReadLimits& limits, const RefusedEntry& refused) {
  BundleReadResult result;
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  ArchivePtr a = NewReader();
  if (!fd.valid() || a == nullptr) {
    result.outcome = BundleOutcome::kIoError;
    result.error = std::strerror(fd.valid() ? ENOMEM : errno);
    return result;
  }
  // pread: the file offset stays where the library will read from.
  struct stat st {};
  std::vector<std::string> nul_names;
  if (fstat(fd.get(), &st) == 0)
    nul_names = ZipNamesWithNul(
        static_cast<uint64_t>(st.st_size), [&fd](uint64_t at, size_t n, std::string* out) {
          out->resize(n);
          size_t got = 0;
          return files::PreadAll(fd.get(), out->data(), n, static_cast<off_t>(at), &got) == 0 &&
                 got == n;
        });
  if (archive_read_open_fd(a.get(), fd.get(), kBlock) != ARCHIVE_OK) {
    // Nothing of the file was recognised (or it could not be read at all).
    result.outcome = BundleOutcome::kUnknown;
    result.error = ErrorOf(a.get());
    return result;
  }
  return Reader(a.get(), folder, limits, refused, std::move(nul_names)).Run();
}

BundleReadResult ReadBundleBytes(const void* data, size_t size, const std::string& folder,
                                 const BundleReadLimits& limits, const RefusedEntry& refused) {
  BundleReadResult result;
  ArchivePtr a = NewReader();
  if (a == nullptr || archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK) {
    result.outcome = BundleOutcome::kUnknown;
    if (a != nullptr) result.error = ErrorOf(a.get());
    return result;
  }
  std::vector<std::string> nul_names =
      ZipNamesWithNul(size, [data, size](uint64_t at, size_t n, std::string* out) {
        if (at > size || n > size - at) return false;
        out->assign(static_cast<const char*>(data) + at, n);
        return true;
      });
  return Reader(a.get(), folder, limits, refused, std::move(nul_names)).Run();
}

}  // namespace tv::kernel
