#include "kernel/import/dupe_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "kernel/config.h"
#include "kernel/msgbase/fts_addresses.h"
#include "kernel/msgbase/fts_jam_text.h"
#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"
#include "trelvane/le_codec.h"
#include "trelvane/text.h"

namespace tv::kernel {

std::string DupeStoreFile() {
  return StateDirectory() + "/dupes.dat";
}

namespace {

constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// The header fields as long as the smallest place that keeps them (a *.MSG header, a packed
// message) holds them.
constexpr size_t kNameField = 35;
constexpr size_t kSubjectField = 71;
constexpr size_t kDateField = 19;

std::string_view Field(std::string_view s, size_t size) {
  return s.substr(0, size);
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A *.MSG header keeps 16-bit numbers, and zones and points only when both zones look like zones.
uint16_t Word(int32_t v) {
  return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
}
bool UsableZone(int32_t zone) {
  return zone >= 1 && zone <= 4095;
}

void Mix(uint64_t* h, std::string_view s) {
  for (unsigned char c : s) {
    *h ^= c;
    *h *= kFnvPrime;
  }
  *h ^= 0xFF;  // field separator, so "ab"+"c" differs from "a"+"bc"
  *h *= kFnvPrime;
}

// The same for long texts, eight bytes at a step (a message's text is hashed whole): each
// little-endian word is folded in with a multiply and a shift, the short tail and the length last.
void MixWide(uint64_t* h, std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t x = *h;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    x ^= GetU64(reinterpret_cast<const uint8_t*>(s.data() + i));
    x *= kMul;
    x ^= x >> 29;
  }
  uint64_t tail = 0;
  for (size_t k = 0; i + k < s.size(); ++k)
    tail |= uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
  x ^= tail;
  x *= kMul;
  x ^= x >> 29;
  x ^= s.size();
  x *= kMul;
  x ^= x >> 32;
  *h = x;
}

bool WriteAll(int fd, const void* data, size_t size) {
  int e = files::WriteAll(fd, static_cast<const char*>(data), size);
  errno = e;
  return e == 0;
}

}  // namespace

uint64_t DupeStore::HashOf(const std::string& area_tag, const StoredMessage& message) {
  uint64_t h = kFnvOffset;
  std::string area = UpperText(area_tag);
  Mix(&h, area);
  std::string msgid = KludgeValue(message.lines, "MSGID");
  if (!msgid.empty()) {
    Mix(&h, "MSGID");
    Mix(&h, msgid);
    return h;
  }
  // Without a MSGID the message is known by everything it says. Each field goes in the form that
  // survives a trip through a base, so that a message read back after a killed run (JAM keeps the
  // date as seconds, moves the kludges into subfields and rebuilds them in its own order; *.MSG
  // cuts the header fields to their sizes and drops zones it cannot trust) hashes as it did
  // when it came in. What a route adds (kludges such as Via, SEEN-BY, PATH, the packet's sender
  // for echomail without an origin) stays out, so that the same message from two links is one.
  Mix(&h, "TEXT");
  Mix(&h, TrimView(Field(message.from_name, kNameField)));
  Mix(&h, TrimView(Field(message.to_name, kNameField)));
  Mix(&h, TrimView(Field(message.subject, kSubjectField)));
  std::string_view date = Field(message.date_text, kDateField);
  uint32_t seconds = 0;
  if (DateTextToSeconds(date, &seconds)) {
    uint8_t b[4];
    PutU32(b, seconds);
    Mix(&h, std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  } else {
    Mix(&h, TrimView(date));
  }
  if (area == "NETMAIL") {
    // An echomail message's address is its origin line, which the text covers.
    FtnAddress from = message.from, to = message.to;
    if (!UsableZone(from.zone) || !UsableZone(to.zone)) {
      from.zone = from.point = to.zone = to.point = 0;
    }
    uint8_t b[16];
    PutU16(b, Word(from.zone));
    PutU16(b + 2, Word(from.net));
    PutU16(b + 4, Word(from.node));
    PutU16(b + 6, Word(from.point));
    PutU16(b + 8, Word(to.zone));
    PutU16(b + 10, Word(to.net));
    PutU16(b + 12, Word(to.node));
    PutU16(b + 14, Word(to.point));
    Mix(&h, std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  }
  bool before_body = true;
  for (const std::string& line : message.lines) {
    if (!line.empty() && line[0] == '\x01') continue;
    if (before_body) {
      before_body = false;
      if (AreaLineTag(line, nullptr)) continue;  // the area is hashed already
    }
    if (line.rfind("SEEN-BY:", 0) == 0) continue;
    MixWide(&h, line);
  }
  return h;
}

void DupeStore::Add(uint64_t hash) {
  if (!set_.Insert(hash)) return;
  order_.push_back(hash);
  while (order_.size() > kMaxEntries) {
    set_.Erase(order_.front());
    order_.pop_front();
  }
}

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
  files::UniqueFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return true;
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buf[8 * 4096];
  size_t have = 0;
  for (;;) {
    ssize_t n = read(fd.get(), buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t whole = have / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
      uint64_t h = GetU64(buf + i);
      Add(h);  // the oldest are forgotten as the file is read, so memory stays bounded
      ++file_records_;
    }
    std::memmove(buf, buf + whole, have - whole);
    have -= whole;
  }
  return true;
}

// Writes the whole store (but `not_yet`) under a temporary name and renames it over the file: used
// when the file has grown past twice what the store keeps.
bool DupeStore::Rewrite(const std::vector<uint64_t>& not_yet, std::string* error) {
  std::unordered_set<uint64_t> skip(not_yet.begin(), not_yet.end());
  std::string out;
  out.reserve(order_.size() * 8);
  for (uint64_t h : order_) {
    if (skip.count(h) != 0) continue;
    out.resize(out.size() + 8);
    PutU64(reinterpret_cast<uint8_t*>(out.data()) + out.size() - 8, h);
  }
  if (int e = files::ReplaceFile(path_, out, true); e != 0) {
    *error = path_ + ": " + std::strerror(e);
    return false;
  }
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
  files::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(path);
  // A torn record at the end (a crash in the middle of the append) would shift every later
  // record: cut the file back to whole records first.
  off_t size = lseek(fd.get(), 0, SEEK_END);
  if (size > 0 && size % 8 != 0 && ftruncate(fd.get(), size - size % 8) != 0) return fail(path);
  std::vector<uint8_t> out(hashes.size() * 8);
  for (size_t i = 0; i < hashes.size(); ++i) PutU64(out.data() + i * 8, hashes[i]);
  bool ok = WriteAll(fd.get(), out.data(), out.size()) && fdatasync(fd.get()) == 0;
  if (!ok) fail(path);
  if (int e = fd.Close(); e != 0 && ok) {
    errno = e;
    ok = fail(path);
  }
  return ok;
}

bool DupeStore::Appended(size_t count, const std::vector<uint64_t>& not_yet, std::string* error) {
  file_records_ += count;
  if (file_records_ <= 2 * kMaxEntries) return true;
  return Rewrite(not_yet, error);
}

}  // namespace tv::kernel
