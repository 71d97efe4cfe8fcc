/*
 * Keeps one area's MSGID index between runs in two files: a sorted NAME.idx, searched on disk by
 * binary search, and NAME.tail, which holds the linked mark, the base path, the recent records not
 * yet merged and the replies still waiting. Load or Reset must come first. Load checks the whole
 * tail, then opens NAME.idx and checks its count against its size. Candidates joins hits from
 * NAME.idx with the in-memory recent map. Save merges the recent records into a new NAME.idx when
 * the state is fresh or they have reached kMergeAt, then rewrites the tail. Merge streams the old
 * file in blocks.
 */
#include "kernel/link/reply_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/config.h"
#include "trelvane/file_io.h"
#include "trelvane/le_codec.h"

namespace tv::kernel {

namespace {

// Both magics are exactly eight bytes with no terminating zero, and they are only ever compared or
// copied as eight bytes.
constexpr char kIdxMagic[8] = {'T', 'V', 'R', 'I', 'D', 'X', '1', '\n'};
constexpr char kTailMagic[8] = {'T', 'V', 'R', 'T', 'A', 'I', 'L', '1'};
// Eight bytes of magic, then the record count as a u64, low half first.
constexpr size_t kIdxHeader = 16;
// A u64 hash, written as two u32 halves (low half first), then a u32 message number.
constexpr size_t kRecordSize = 12;
constexpr size_t kMaxPath = 4096;

void PutRecord(std::string* out, uint64_t hash, uint32_t number) {
  uint8_t b[kRecordSize];
  PutU32(b, static_cast<uint32_t>(hash));
  PutU32(b + 4, static_cast<uint32_t>(hash >> 32));
  PutU32(b + 8, number);
  out->append(reinterpret_cast<const char*>(b), sizeof b);
}

uint64_t GetHash(const uint8_t* p) {
  return uint64_t{GetU32(p)} | (uint64_t{GetU32(p + 4)} << 32);
}

void AppendU32(std::string* out, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}

// Reads the tail file from its bytes; false when they do not parse.
struct TailReader {
  std::string_view rest;
  // Fails when fewer than four bytes remain and leaves `rest` untouched, so a truncated tail never
  // reads past its buffer.
  bool U32(uint32_t* v) {
    if (rest.size() < 4) return false;
    *v = GetU32(reinterpret_cast<const uint8_t*>(rest.data()));
    rest.remove_prefix(4);
    return true;
  }
  bool Records(size_t max, std::vector<std::pair<uint64_t, uint32_t>>* out) {
    uint32_t n = 0;
    // The count is checked against `max` and against the bytes that remain before anything is
    // read, so a damaged count can neither overrun the buffer nor fill `out` with garbage.
    if (!U32(&n) || n > max || rest.size() < size_t{n} * kRecordSize) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const auto* p = reinterpret_cast<const uint8_t*>(rest.data());
      out->emplace_back(GetHash(p), GetU32(p + 8));
      rest.remove_prefix(kRecordSize);
    }
    return true;
  }
};

}  // namespace

ReplyIndex::ReplyIndex(std::string stem, std::string base_path)
    : stem_(std::move(stem)), base_path_(std::move(base_path)) {}

uint64_t ReplyIndex::Hash(std::string_view msgid) {
  // FNV-1a, then a final mix so that the low bits spread as well as the high ones.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : msgid) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// With fresh_ set, FromIdx and Merge ignore any NAME.idx, so a state that was set aside is never
// consulted again.
void ReplyIndex::Reset() {
  linked_ = 0;
  linked_hash_ = 0;
  fresh_ = true;
  idx_.Reset();
  idx_count_ = 0;
  recent_.clear();
  recent_order_.clear();
  waiting_.clear();
}

bool ReplyIndex::Load(std::string* why) {
  // Reset comes first, so every false return below leaves nothing held.
  Reset();
  std::string bytes;
  {
    files::UniqueFd fd(open(TailFile().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      *why = errno == ENOENT ? "no state yet" : std::string("cannot read: ") + strerror(errno);
      return false;
    }
    struct stat st {};
    // The largest tail this reader accepts: magic, linked, hash, path length, a path of kMaxPath
    // bytes, the two counts, and up to 2*kMergeAt recent plus kMaxWaiting records. A bigger file
    // is refused before it is read into memory.
    size_t most = 8 + 4 + 8 + 4 + kMaxPath + 8 + (2 * kMergeAt + kMaxWaiting) * kRecordSize;
    if (fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > most) {
      *why = "state file too large";
      return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    if (files::ReadAll(fd.get(), bytes.data(), bytes.size(), &got) != 0 || got != bytes.size()) {
      *why = "cannot read the state";
      return false;
    }
  }
  TailReader r{bytes};
  uint32_t linked = 0, path_size = 0, hash_lo = 0, hash_hi = 0;
  std::vector<std::pair<uint64_t, uint32_t>> recent, waiting;
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kTailMagic, 8) != 0) {
    *why = "damaged state";
    return false;
  }
  r.rest.remove_prefix(8);
  if (!r.U32(&linked) || !r.U32(&hash_lo) || !r.U32(&hash_hi) || !r.U32(&path_size) ||
      path_size > kMaxPath || r.rest.size() < path_size) {
    *why = "damaged state";
    return false;
  }
  std::string path(r.rest.substr(0, path_size));
  r.rest.remove_prefix(path_size);
  // Any bytes left after the two record lists count as damage too.
  if (!r.Records(2 * kMergeAt, &recent) || !r.Records(kMaxWaiting, &waiting) || !r.rest.empty()) {
    *why = "damaged state";
    return false;
  }
  // A state saved for a different base path is refused, so that the area is linked from its start.
  if (path != base_path_) {
    *why = "state of another base (" + path + ")";
    return false;
  }
  // NAME.idx is opened only once the tail is fully valid, and its descriptor stays open for the
  // pread lookups that come later.
  idx_ = files::UniqueFd(open(IdxFile().c_str(), O_RDONLY | O_CLOEXEC));
  char head[kIdxHeader];
  size_t got = 0;
  struct stat st {};
  if (!idx_.valid() || files::ReadAll(idx_.get(), head, sizeof head, &got) != 0 ||
      got != sizeof head || std::memcmp(head, kIdxMagic, 8) != 0 || fstat(idx_.get(), &st) != 0) {
    *why = "the index is missing or damaged";
    idx_.Reset();
    return false;
  }
  uint64_t count = GetHash(reinterpret_cast<const uint8_t*>(head + 8));
  // Guards against count*12+16 wrapping; the file size must then match exactly, so a truncated
  // file or one with extra bytes is refused.
  if (count > (UINT64_MAX - kIdxHeader) / kRecordSize ||
      static_cast<uint64_t>(st.st_size) != kIdxHeader + count * kRecordSize) {
    *why = "the index does not match its size";
    idx_.Reset();
    return false;
  }
  // Nothing is committed until every check has passed; clearing fresh_ turns on lookups in
  // NAME.idx.
  idx_count_ = count;
  fresh_ = false;
  linked_ = linked;
  linked_hash_ = uint64_t{hash_lo} | (uint64_t{hash_hi} << 32);
  // The recent records go through Add, so the first number of each hash wins and recent_order_ is
  // rebuilt in the order the records were saved.
  for (const auto& [hash, number] : recent) Add(hash, number);
  for (const auto& [hash, number] : waiting) waiting_.emplace(hash, number);
  return true;
}

bool ReplyIndex::ReadIdxRecord(uint64_t i, Record* r) {
  uint8_t b[kRecordSize];
  size_t got = 0;
  if (files::PreadAll(idx_.get(), reinterpret_cast<char*>(b), sizeof b,
                      static_cast<off_t>(kIdxHeader + i * kRecordSize), &got) != 0 ||
      got != sizeof b)
    return false;
  r->hash = GetHash(b);
  r->number = GetU32(b + 8);
  return true;
}

// A lower-bound search for the first record whose hash is not below `hash`. Example: for the
// hashes [3,5,5,9] and hash 5, lo ends at 1 and the scan reads records 1 and 2. The file is sorted
// by hash, then by number, so the numbers come out ascending. A failed read keeps whatever was
// already collected.
void ReplyIndex::FromIdx(uint64_t hash, std::vector<uint32_t>* out) {
  if (fresh_ || !idx_.valid() || idx_count_ == 0) return;
  uint64_t lo = 0, hi = idx_count_;
  Record r{};
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (!ReadIdxRecord(mid, &r)) return;
    if (r.hash < hash)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (uint64_t i = lo; i < idx_count_ && out->size() < kMaxCandidates; ++i) {
    if (!ReadIdxRecord(i, &r) || r.hash != hash) break;
    out->push_back(r.number);
  }
}

std::vector<uint32_t> ReplyIndex::Candidates(uint64_t hash) {
  std::vector<uint32_t> out;
  FromIdx(hash, &out);
  // A number can be in both NAME.idx and the recent map after a kill between the two renames; the
  // sort and unique keep it once, and the cap is applied again afterwards.
  if (auto it = recent_.find(hash); it != recent_.end()) out.push_back(it->second);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

void ReplyIndex::Add(uint64_t hash, uint32_t number) {
  // Only the first number for a hash already in the recent map is kept, and recent_order_ grows
  // only when the map does, so the two stay in step.
  if (recent_.emplace(hash, number).second) recent_order_.push_back({hash, number});
}

void ReplyIndex::AddWaiting(uint64_t hash, uint32_t number) {
  waiting_.emplace(hash, number);
}

// Hands over and removes every waiting reply for this hash, ascending and without duplicate
// numbers.
std::vector<uint32_t> ReplyIndex::TakeWaiting(uint64_t hash) {
  std::vector<uint32_t> out;
  auto [from, to] = waiting_.equal_range(hash);
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  waiting_.erase(from, to);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The sorted file and the recent records, merged into a new sorted file in one pass: the old file
// is read in blocks, so that memory stays that of the recent records whatever the area's size.
bool ReplyIndex::Merge(std::string* error) {
  // Sorted in the file's own order (hash, then number), so that one pass can interleave them with
  // the old records.
  std::vector<Record> add = recent_order_;
  std::sort(add.begin(), add.end(), [](const Record& a, const Record& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.number < b.number;
  });
  // When fresh, or with no open NAME.idx, the new file holds the recent records alone.
  uint64_t old_count = fresh_ || !idx_.valid() ? 0 : idx_count_;
  files::AtomicFile out;
  if (int e = out.Open(IdxFile(), 0666); e != 0) {
    *error = IdxFile() + ": " + strerror(e);
    return false;
  }
  std::string head(kIdxMagic, 8);
  // This placeholder is overwritten at offset 8 once `written` is known, because emit drops
  // duplicates.
  head.append(8, '\0');  // the count, written once known
  std::string block;
  uint64_t written = 0;
  bool have_last = false;
  Record last{};
  // Both inputs are sorted, so a record that is in both shows up twice in a row and is written
  // once.
  auto emit = [&](const Record& r) {
    if (have_last && r.hash == last.hash && r.number == last.number) return;
    PutRecord(&block, r.hash, r.number);
    last = r;
    have_last = true;
    ++written;
  };
  int e = out.Write(head);
  size_t k = 0;
  constexpr uint64_t kBlock = 8192;
  std::string in;
  for (uint64_t i = 0; i < old_count && e == 0; i += kBlock) {
    uint64_t n = std::min(kBlock, old_count - i);
    in.resize(static_cast<size_t>(n * kRecordSize));
    size_t got = 0;
    if (files::PreadAll(idx_.get(), in.data(), in.size(),
                        static_cast<off_t>(kIdxHeader + i * kRecordSize), &got) != 0 ||
        got != in.size()) {
      *error = IdxFile() + ": cannot read";
      return false;
    }
    for (uint64_t j = 0; j < n; ++j) {
      const auto* p = reinterpret_cast<const uint8_t*>(in.data() + j * kRecordSize);
      Record r{GetHash(p), GetU32(p + 8)};
      // Recent records strictly before r go out first. An equal one goes out after r, and emit
      // then drops it. Example: old (5,7) with recent (5,3) and (5,7) writes (5,3), then (5,7)
      // once.
      while (k < add.size() &&
             (add[k].hash < r.hash || (add[k].hash == r.hash && add[k].number < r.number)))
        emit(add[k++]);
      emit(r);
    }
    // Each block of up to 8192 old records is written out and cleared, which keeps memory bounded.
    e = out.Write(block);
    block.clear();
  }
  while (k < add.size()) emit(add[k++]);
  if (e == 0) e = out.Write(block);
  if (e == 0) {
    uint8_t b[8];
    PutU32(b, static_cast<uint32_t>(written));
    PutU32(b + 4, static_cast<uint32_t>(written >> 32));
    if (files::PwriteAll(out.fd(), reinterpret_cast<const char*>(b), 8, 8) != 0) e = errno;
  }
  if (e == 0) e = out.Commit(/*sync=*/true);
  if (e != 0) {
    *error = IdxFile() + ": " + strerror(e);
    return false;
  }
  // The new file is reopened for lookups; if that open fails, FromIdx finds nothing. The recent
  // records now live in the file and are dropped from memory.
  idx_ = files::UniqueFd(open(IdxFile().c_str(), O_RDONLY | O_CLOEXEC));
  idx_count_ = written;
  fresh_ = false;
  recent_.clear();
  recent_order_.clear();
  return true;
}

bool ReplyIndex::Save(std::string* error) {
  if (int e = files::MakeDirs(files::FolderOf(stem_), 0777); e != 0) {
    *error = files::FolderOf(stem_) + ": " + strerror(e);
    return false;
  }
  // The first save of a fresh state always writes NAME.idx, even an empty one, because Load
  // refuses a state without it.
  if ((fresh_ || recent_order_.size() >= kMergeAt) && !Merge(error)) return false;
  std::string bytes(kTailMagic, 8);
  AppendU32(&bytes, linked_);
  AppendU32(&bytes, static_cast<uint32_t>(linked_hash_));
  AppendU32(&bytes, static_cast<uint32_t>(linked_hash_ >> 32));
  AppendU32(&bytes, static_cast<uint32_t>(base_path_.size()));
  bytes += base_path_;
  AppendU32(&bytes, static_cast<uint32_t>(recent_order_.size()));
  for (const Record& r : recent_order_) PutRecord(&bytes, r.hash, r.number);
  // The newest waiting replies are kept: an old one whose parent never came is the one let go.
  std::vector<std::pair<uint32_t, uint64_t>> waiting;
  waiting.reserve(waiting_.size());
  // The pairs are turned to (number, hash), so sorting puts the lowest numbers first and `skip`
  // lets them go. Example: 100005 waiting replies drop the 5 lowest numbers.
  for (const auto& [hash, number] : waiting_) waiting.emplace_back(number, hash);
  std::sort(waiting.begin(), waiting.end());
  size_t skip = waiting.size() > kMaxWaiting ? waiting.size() - kMaxWaiting : 0;
  AppendU32(&bytes, static_cast<uint32_t>(waiting.size() - skip));
  for (size_t i = skip; i < waiting.size(); ++i)
    PutRecord(&bytes, waiting[i].second, waiting[i].first);
  if (int e = files::ReplaceFile(TailFile(), bytes, /*sync=*/true); e != 0) {
    *error = TailFile() + ": " + strerror(e);
    return false;
  }
  return true;
}

// Example: "Fido.Net" gives "fido.net" and "A B" gives "a%20b"; upper-case letters are folded by
// adding 32, and other bytes become upper-case hex.
std::string ReplyIndexStem(const std::string& tag) {
  std::string name;
  for (char c : tag) {
    auto u = static_cast<uint8_t>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '.' || c == '-' || c == '_') {
      name.push_back(c);
    } else if (u >= 'A' && u <= 'Z') {
      name.push_back(static_cast<char>(u + 32));
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      name += '%';
      name.push_back(kHex[u >> 4]);
      name.push_back(kHex[u & 15]);
    }
  }
  // An empty name, "." or ".." would name no file or a folder, so each gets "%2E" in front: ""
  // becomes "%2E" and ".." becomes "%2E..".
  if (name.empty() || name == "." || name == "..") name = "%2E" + name;
  return StateDirectory() + "/link/" + name;
}

}  // namespace tv::kernel
