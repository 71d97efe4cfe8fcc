/*
 * Keeps hashes of tossed messages in a set for lookup and in a deque in insertion order, so that
 * the oldest hash can be dropped once more than kMaxEntries are held. Load rebuilds both from a
 * file of 8-byte little-endian records. New hashes are appended to the end of that file, and once
 * the file holds more than twice kMaxEntries records it is rewritten from memory. file_records_
 * tracks how many records the file holds, which can be more than memory keeps.
 */
#include "kernel/packet/dupe_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "kernel/msgbase/fts_addresses.h"
#include "trelvane/file_io.h"
#include "trelvane/le_codec.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// The 64-bit FNV-1a offset basis and prime.
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Folds each byte in with xor and multiply, then folds in a 0xFF byte after the field.
void Mix(uint64_t* h, std::string_view s) {
  for (unsigned char c : s) {
    *h ^= c;
    *h *= kFnvPrime;
  }
  *h ^= 0xFF;  // field separator, so "ab"+"c" differs from "a"+"bc"
  *h *= kFnvPrime;
}

// Loops over short writes and retries on EINTR; a zero-byte write counts as failure.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The area tag is uppercased, so "fido.dev" and "FIDO.DEV" hash alike. With a MSGID only the area
// and MSGID count; the literal "MSGID" marker keeps this hash apart from a fallback hash whose
// sender happens to equal it.
uint64_t DupeStore::HashOf(const std::string& area_tag, const StoredMessage& message) {
  uint64_t h = kFnvOffset;
  Mix(&h, UpperText(area_tag));
  std::string msgid = KludgeValue(message.lines, "MSGID");
  if (!msgid.empty()) {
    Mix(&h, "MSGID");
    Mix(&h, msgid);
    return h;
  }
  Mix(&h, message.from_name);
  Mix(&h, message.subject);
  Mix(&h, message.date_text);
  // Walks back from the last line, so the final origin line is the one mixed in; with no origin
  // line nothing is added here.
  for (size_t i = message.lines.size(); i-- > 0;) {
    if (message.lines[i].rfind(" * Origin:", 0) == 0) {
      Mix(&h, message.lines[i]);
      break;
    }
  }
  return h;
}

// A hash already present is ignored, so the deque never holds duplicates and its size matches the
// set's.
void DupeStore::Add(uint64_t hash) {
  if (!set_.Insert(hash)) return;
  order_.push_back(hash);
  // Evicting at insert time keeps the store at kMaxEntries.
  while (order_.size() > kMaxEntries) {
    set_.Erase(order_.front());
    order_.pop_front();
  }
}

// Scans the deque only when at least one hash was actually removed from the set.
void DupeStore::Forget(const std::vector<uint64_t>& hashes) {
  std::unordered_set<uint64_t> gone;
  for (uint64_t h : hashes)
    if (set_.Erase(h)) gone.insert(h);
  if (gone.empty()) return;
  auto is_gone = [&gone](uint64_t h) { return gone.count(h) != 0; };
  order_.erase(std::remove_if(order_.begin(), order_.end(), is_gone), order_.end());
}

bool DupeStore::Load(std::string* error) {
  set_.Clear();
  order_.clear();
  file_records_ = 0;
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buf[8 * 4096];
  size_t have = 0;
  for (;;) {
    ssize_t n = read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    // The whole 8-byte records are taken, and the leftover bytes are moved to the front for the
    // next read. For example, having 4100 bytes gives 4096 bytes of records, and 4 bytes are kept;
    // a partial record at the end of the file is never used.
    size_t whole = have / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
      uint64_t h = GetU64(buf + i);
      Add(h);  // the oldest are forgotten as the file is read, so memory stays bounded
      // Counts every record in the file, including duplicates and evicted ones, since this figure
      // decides when to rewrite.
      ++file_records_;
    }
    std::memmove(buf, buf + whole, have - whole);
    have -= whole;
  }
  close(fd);
  return true;
}

// Writes the whole store (but `not_yet`) under a temporary name and renames it over the file: used
// when the file has grown past twice what the store keeps.
bool DupeStore::Rewrite(const std::vector<uint64_t>& not_yet, std::string* error) {
  std::unordered_set<uint64_t> skip(not_yet.begin(), not_yet.end());
  std::string out;
  out.reserve(order_.size() * 8);
  for (uint64_t h : order_) {
    // Hashes listed in `not_yet` are left out of the rewritten file, so that their own append can
    // still add them.
    if (skip.count(h) != 0) continue;
    out.resize(out.size() + 8);
    PutU64(reinterpret_cast<uint8_t*>(out.data()) + out.size() - 8, h);
  }
  if (int e = files::ReplaceFile(path_, out, true); e != 0) {
    *error = path_ + ": " + std::strerror(e);
    return false;
  }
  // After the rewrite the file holds only what memory keeps, which brings file_records_ back down.
  file_records_ = out.size() / 8;
  return true;
}

bool DupeStore::AppendToFile(const std::string& path, const std::vector<uint64_t>& hashes,
                             std::string* error) {
  if (hashes.empty()) return true;
  auto fail = [&](const std::string& what) {
    *error = what + ": " + std::error_code(errno, std::system_category()).message();
    return false;
  };
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path);
  // A torn record at the end (a crash in the middle of the append) would shift every later
  // record: cut the file back to whole records first.
  off_t size = lseek(fd, 0, SEEK_END);
  // For example, a file of 20 bytes is cut to 16; O_APPEND then writes at the new end.
  if (size > 0 && size % 8 != 0 && ftruncate(fd, size - size % 8) != 0) {
    fail(path);
    close(fd);
    return false;
  }
  std::vector<uint8_t> out(hashes.size() * 8);
  for (size_t i = 0; i < hashes.size(); ++i) PutU64(out.data() + i * 8, hashes[i]);
  // The data is synced before returning, so a success means the records are on disk.
  bool ok = WriteAll(fd, out.data(), out.size()) && fdatasync(fd) == 0;
  if (!ok) fail(path);
  // A failed close turns the result false, but the error text is set only for failures of write or
  // sync.
  ok = close(fd) == 0 && ok;
  return ok;
}

bool DupeStore::Appended(size_t count, const std::vector<uint64_t>& not_yet, std::string* error) {
  file_records_ += count;
  // The limit is 2 × 2^20 records, which is 16 MiB of file.
  if (file_records_ <= 2 * kMaxEntries) return true;
  return Rewrite(not_yet, error);
}

}  // namespace tv::kernel
