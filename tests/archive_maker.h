// Archives made in a test with libarchive's writer: ZIP (deflated or stored), 7z, tar, with
// folders, links and any names, for the readers of bundles.
#ifndef TRELVANE_TESTS_ARCHIVE_MAKER_H_
#define TRELVANE_TESTS_ARCHIVE_MAKER_H_

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace tv::test {

struct ArchiveEntry {
  std::string name;
  std::string bytes;
  mode_t type = AE_IFREG;
  std::string link;  // the target of a symbolic link
};

inline la_ssize_t AppendToString(struct archive*, void* out, const void* p, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
  return static_cast<la_ssize_t>(n);
}

// An archive of `entries` in `format` (ARCHIVE_FORMAT_*); `store` writes ZIP entries
// uncompressed, so that a test can find and change their bytes.
inline std::string MakeArchive(int format, const std::vector<ArchiveEntry>& entries,
                               bool store = false) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (format == ARCHIVE_FORMAT_ZIP)
    archive_write_set_format_option(a, "zip", "compression", store ? "store" : "deflate");
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, AppendToString, nullptr), ARCHIVE_OK);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* h = archive_entry_new();
    archive_entry_set_pathname(h, e.name.c_str());
    archive_entry_set_filetype(h, e.type);
    archive_entry_set_perm(h, 0644);
    if (!e.link.empty()) archive_entry_set_symlink(h, e.link.c_str());
    archive_entry_set_size(h, e.type == AE_IFREG ? static_cast<la_int64_t>(e.bytes.size()) : 0);
    EXPECT_EQ(archive_write_header(a, h), ARCHIVE_OK) << archive_error_string(a);
    if (e.type == AE_IFREG && !e.bytes.empty()) {
      EXPECT_EQ(archive_write_data(a, e.bytes.data(), e.bytes.size()),
                static_cast<la_ssize_t>(e.bytes.size()));
    }
    archive_entry_free(h);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string MakeZip(const std::vector<ArchiveEntry>& entries, bool store = false) {
  return MakeArchive(ARCHIVE_FORMAT_ZIP, entries, store);
}

}  // namespace tv::test

#endif  // TRELVANE_TESTS_ARCHIVE_MAKER_H_
