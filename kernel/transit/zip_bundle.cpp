/*
 * Writes and merges ZIP archives for bundles without an outside archiver. ZipEntryWriter builds a
 * one-entry archive in parts: LocalHeader first, then compressed data from any mix of Deflate,
 * Stored and Splice, then Finish, which ends the deflate stream and returns the 12 bytes for the
 * header's CRC and size fields and the central directory with its end record. DeflatePiece
 * compresses one message alone into a fragment Splice can drop into such a stream. ReadDirectory
 * reads an archive's directory, and MergeIntoBundle uses it to copy the entries of a bundle and of
 * new archives byte for byte into a temp file with a rebuilt directory.
 */
#include "kernel/transit/zip_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "trelvane/fd_io.h"

namespace tv::kernel::zip {

namespace {

// Level 3 deflates mail text about three times faster than zlib's default 6 and loses a few per
// cent of the ratio (bench/forward_bench.sh).
constexpr int kLevel = 3;
// The signatures of the local header, central directory record and end record; 30, 46 and 22 are
// their fixed sizes before any name, extra field or comment.
constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;
constexpr uint16_t kVersion = 20;
// Upper byte 3 marks Unix as the host, so readers take the high 16 bits of the external attributes
// as a file mode; the lower byte 20 is version 2.0.
constexpr uint16_t kMadeByUnix = 3 << 8 | 20;
constexpr uint16_t kDeflated = 8;

// All fields little-endian, as ZIP stores them; Put32 takes a uint64_t but writes only its low 32
// bits.
void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Put32(std::string* out, uint64_t v) {
  Put16(out, static_cast<uint32_t>(v & 0xFFFF));
  Put16(out, static_cast<uint32_t>(v >> 16 & 0xFFFF));
}
uint32_t Get16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const unsigned char* p) {
  return Get16(p) | Get16(p + 2) << 16;
}

// Copies [from, from + count) of `in` to the end of `out`: 0 or errno.
int CopyRange(int in, uint64_t from, uint64_t count, int out) {
  off_t at = static_cast<off_t>(from);
  while (count > 0) {
    // copy_file_range advances at itself, and the null output offset makes it write at the
    // output's file offset, where the fallback's writes also go.
    ssize_t n = copy_file_range(in, &at, out, nullptr, count, 0);
    if (n > 0) {
      count -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return EIO;  // the file shrank under us
    if (errno == EINTR) continue;
    // These errors are taken to mean the kernel cannot copy between these files, so the rest goes
    // through a 256 KiB buffer from the same position; any other error is returned.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    std::vector<char> buf(1 << 18);
    while (count > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(count, buf.size())), got = 0;
      if (int e = files::PreadAll(in, buf.data(), want, at, &got); e != 0) return e;
      if (got != want) return EIO;
      if (int e = files::WriteAll(out, buf.data(), got); e != 0) return e;
      at += static_cast<off_t>(got);
      count -= got;
    }
  }
  return 0;
}

}  // namespace

// Negative window bits give raw deflate with no zlib header or trailer, the form ZIP stores;
// ready_ records whether init succeeded, and Make refuses to work without it.
DeflatePiece::DeflatePiece() {
  // A small hash (memory level 5): it is cleared for every message.
  ready_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 5, Z_DEFAULT_STRATEGY) == Z_OK;
}

DeflatePiece::~DeflatePiece() {
  if (ready_) deflateEnd(&z_);
}

bool DeflatePiece::Make(std::string_view bytes, Piece* out) {
  // The reset before each piece keeps it from referring back into the previous message.
  if (!ready_ || deflateReset(&z_) != Z_OK) return false;
  out->crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  out->size = bytes.size();
  // deflateBound covers the compressed data, not the empty stored block the sync flush adds after
  // it; the 16 spare bytes leave room for that.
  out->deflated.resize(deflateBound(&z_, static_cast<uLong>(bytes.size())) + 16);
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_.avail_in = static_cast<uInt>(bytes.size());
  z_.next_out = reinterpret_cast<Bytef*>(out->deflated.data());
  z_.avail_out = static_cast<uInt>(out->deflated.size());
  // A sync flush ends on a byte boundary without a final block; after the reset nothing before
  // the piece is referred to.
  int r = deflate(&z_, Z_SYNC_FLUSH);
  // All input must be consumed and some room left: with avail_out at zero the flush may not have
  // been written out completely.
  if (r != Z_OK || z_.avail_in != 0 || z_.avail_out == 0) return false;
  out->deflated.resize(out->deflated.size() - z_.avail_out);
  return true;
}

// DOS time keeps seconds in 2-second steps and years from 1980 in 7 bits, hence the clamp to
// 1980..2107 and a leap second 60 read as 59. 14:37:52 gives 14<<11 | 37<<5 | 26 = 29882.
ZipEntryWriter::ZipEntryWriter(std::string name, std::time_t now) : name_(std::move(name)) {
  struct tm t {};
  localtime_r(&now, &t);
  int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  dos_time_ = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | std::min(t.tm_sec, 59) / 2);
  dos_date_ = static_cast<uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

ZipEntryWriter::~ZipEntryWriter() {
  if (z_ != nullptr) deflateEnd(z_.get());
}

// Flags 0 means no data descriptor follows the data, so the 12 bytes at offset 14 (CRC, compressed
// size, uncompressed size) stay zero until overwritten with Finish's patch.
std::string ZipEntryWriter::LocalHeader() const {
  std::string h;
  Put32(&h, kLocalSig);
  Put16(&h, kVersion);
  Put16(&h, 0);  // flags: the sizes are written into this header at the end
  Put16(&h, kDeflated);
  Put16(&h, dos_time_);
  Put16(&h, dos_date_);
  Put32(&h, 0);  // CRC-32, compressed and uncompressed size: patched by Finish
  Put32(&h, 0);
  Put32(&h, 0);
  Put16(&h, static_cast<uint32_t>(name_.size()));
  Put16(&h, 0);
  h += name_;
  return h;
}

// Drains deflate output 16 KiB at a time into out, counting it in csize_, while the buffer came
// back full or input remains; for Z_FINISH it returns only on Z_STREAM_END, calling itself again
// when the loop ended first.
bool ZipEntryWriter::Flush(std::string* out, int mode) {
  char buf[1 << 14];
  do {
    z_->next_out = reinterpret_cast<Bytef*>(buf);
    z_->avail_out = sizeof buf;
    int r = deflate(z_.get(), mode);
    if (r == Z_STREAM_ERROR) return false;
    size_t made = sizeof buf - z_->avail_out;
    out->append(buf, made);
    csize_ += made;
    if (mode == Z_FINISH && r == Z_STREAM_END) return true;
  } while (z_->avail_out == 0 || z_->avail_in != 0);
  return mode != Z_FINISH || Flush(out, mode);
}

// The stream is made on first use; CRC and size count the uncompressed input, and pending_ marks
// input zlib may still hold, which Raw must force out before adding stored blocks.
bool ZipEntryWriter::Deflate(std::string_view bytes, std::string* out) {
  if (z_ == nullptr) {
    auto z = std::make_unique<z_stream>();
    if (deflateInit2(z.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    z_ = std::move(z);
  }
  crc_ = static_cast<uint32_t>(
      crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  usize_ += bytes.size();
  z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_->avail_in = static_cast<uInt>(bytes.size());
  pending_ = true;
  return Flush(out, Z_NO_FLUSH);
}

void ZipEntryWriter::Raw(std::string_view bytes, std::string* out) {
  // Blocks of our own go in only on a byte boundary, and the entry's stream must refer to nothing
  // before them afterwards (its distances would skip what we put between): a full flush.
  if (z_ != nullptr && pending_) {
    z_->avail_in = 0;
    Flush(out, Z_FULL_FLUSH);
    pending_ = false;
  }
  // Blocks are at most 65535 bytes, so 70000 bytes become 65535 and 4465, adding 10 header bytes;
  // the do-while writes one empty block even for empty input, still ending on a byte boundary.
  do {
    size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
    out->push_back(0);  // BFINAL 0, BTYPE 00 (stored), then the padding to the byte
    Put16(out, static_cast<uint32_t>(n));
    // NLEN is the ones' complement of LEN, which inflaters check.
    Put16(out, static_cast<uint32_t>(~n & 0xFFFF));
    out->append(bytes.data(), n);
    csize_ += 5 + n;
    bytes.remove_prefix(n);
  } while (!bytes.empty());
}

void ZipEntryWriter::Stored(std::string_view bytes, std::string* out) {
  crc_ = static_cast<uint32_t>(
      crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  usize_ += bytes.size();
  Raw(bytes, out);
}

// head goes in as stored blocks, which also force out any pending deflate output; the piece was
// made after a reset and ended with a sync flush, so its bytes refer to nothing before them and
// can follow at once, and crc32_combine joins its CRC from its length without reading it again.
bool ZipEntryWriter::Splice(std::string_view head, const Piece& piece, std::string* out) {
  Stored(head, out);
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.size)));
  usize_ += piece.size;
  out->append(piece.deflated);
  csize_ += piece.deflated.size();
  return true;
}

bool ZipEntryWriter::Finish(std::string* out, std::string* patch, std::string* tail) {
  if (z_ != nullptr) {
    z_->avail_in = 0;
    if (!Flush(out, Z_FINISH)) return false;
  } else {
    // With no deflate stream the data is stored blocks only, and this empty stored block with
    // BFINAL 1 ends the stream.
    static const char kLast[5] = {1, 0, 0, static_cast<char>(0xFF), static_cast<char>(0xFF)};
    out->append(kLast, sizeof kLast);
    csize_ += sizeof kLast;
  }
  // Checked after the last output because Put32 keeps only 32 bits of each size.
  if (usize_ > kMaxBytes || csize_ > kMaxBytes) return false;
  patch->clear();
  Put32(patch, crc_);
  Put32(patch, csize_);
  Put32(patch, usize_);
  // The entry sits at offset 0 with only its header and data before the directory: a 5-byte name
  // and 1000 compressed bytes put the directory at 1035.
  const uint64_t directory_at = kLocalSize + name_.size() + csize_;
  std::string& d = *tail;
  d.clear();
  Put32(&d, kCentralSig);
  Put16(&d, kMadeByUnix);
  Put16(&d, kVersion);
  Put16(&d, 0);
  Put16(&d, kDeflated);
  Put16(&d, dos_time_);
  Put16(&d, dos_date_);
  d += *patch;
  Put16(&d, static_cast<uint32_t>(name_.size()));
  Put16(&d, 0);               // extra
  Put16(&d, 0);               // comment
  Put16(&d, 0);               // disk
  Put16(&d, 0);               // internal attributes
  Put32(&d, 0100644u << 16);  // a regular file, rw-r--r--
  Put32(&d, 0);               // the local header's offset
  d += name_;
  // Measured before the end record is added: 46 plus the name.
  const uint64_t directory_size = d.size();
  Put32(&d, kEndSig);
  Put16(&d, 0);
  Put16(&d, 0);
  Put16(&d, 1);
  Put16(&d, 1);
  Put32(&d, directory_size);
  Put32(&d, directory_at);
  Put16(&d, 0);
  return true;
}

bool ReadDirectory(int fd, uint64_t size, std::vector<Entry>* entries, uint64_t* directory_at,
                   std::string* error) {
  entries->clear();
  if (size < kEndSize) {
    *error = "too short for an archive";
    return false;
  }
  // The end record: the last one whose comment reaches exactly to the end of the file.
  size_t back = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + 0xFFFF));
  std::vector<unsigned char> end(back);
  size_t got = 0;
  if (files::PreadAll(fd, reinterpret_cast<char*>(end.data()), back,
                      static_cast<off_t>(size - back), &got) != 0 ||
      got != back) {
    *error = "cannot read its end";
    return false;
  }
  // The scan starts where a 22-byte record last fits and goes backward; without a comment the
  // first position tried, back - 22, already matches.
  size_t at = back - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (Get32(&end[at]) == kEndSig && at + kEndSize + Get16(&end[at + 20]) == back) {
      found = true;
      break;
    }
  }
  if (!found) {
    *error = "no end of central directory";
    return false;
  }
  const unsigned char* e = &end[at];
  uint32_t count = Get16(e + 10), dir_size = Get32(e + 12), dir_at = Get32(e + 16);
  uint64_t end_at = size - back + at;
  // Non-zero disk numbers mean a spanned archive and 0xFFFF or 0xFFFFFFFF are ZIP64 markers; the
  // directory must also end exactly where the end record starts.
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != count || count == 0xFFFF ||
      dir_at == 0xFFFFFFFFu || uint64_t{dir_at} + dir_size != end_at) {
    *error = "a directory this writer does not add to (spanned, ZIP64 or damaged)";
    return false;
  }
  std::vector<unsigned char> dir(dir_size);
  if (files::PreadAll(fd, reinterpret_cast<char*>(dir.data()), dir_size, dir_at, &got) != 0 ||
      got != dir_size) {
    *error = "cannot read its directory";
    return false;
  }
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kCentralSize > dir.size() || Get32(&dir[pos]) != kCentralSig) {
      *error = "damaged directory record " + std::to_string(i);
      return false;
    }
    // Name, extra and comment lengths sit at 28, 30 and 32, the local header offset at 42; a
    // compressed size of 0xFFFFFFFF at 20 marks ZIP64.
    size_t n = Get16(&dir[pos + 28]), x = Get16(&dir[pos + 30]), c = Get16(&dir[pos + 32]);
    size_t whole = kCentralSize + n + x + c;
    uint32_t offset = Get32(&dir[pos + 42]);
    // Every offset below dir_at is what lets MergeIntoBundle's upper_bound always find a later
    // start.
    if (pos + whole > dir.size() || offset >= dir_at || Get32(&dir[pos + 20]) == 0xFFFFFFFFu) {
      *error = "damaged directory record " + std::to_string(i);
      return false;
    }
    Entry entry;
    entry.name.assign(reinterpret_cast<const char*>(&dir[pos + kCentralSize]), n);
    entry.local_offset = offset;
    // The whole central record is kept so MergeIntoBundle can copy it with only its offset
    // changed.
    entry.record.assign(reinterpret_cast<const char*>(&dir[pos]), whole);
    entries->push_back(std::move(entry));
    pos += whole;
  }
  // Bytes left over after count records mean the count and the directory size disagree.
  if (pos != dir.size()) {
    *error = "damaged directory";
    return false;
  }
  *directory_at = dir_at;
  return true;
}

int MergeIntoBundle(const std::string& bundle, const std::vector<std::string>& pieces,
                    const std::string& temp, std::string* error) {
  // O_EXCL makes an existing temp an error rather than a file to reuse.
  files::UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.valid()) {
    int err = errno;
    *error = temp + ": " + std::strerror(err);
    return err;
  }
  // Every failure after creation closes and removes the temp, so the bundle itself is never
  // written here.
  auto fail = [&](const std::string& what, int e) {
    *error = what;
    out.Reset();
    unlink(temp.c_str());
    return e;
  };
  std::string directory;
  std::set<std::string> names;
  uint64_t pos = 0;
  size_t count = 0;
  auto take = [&](const std::string& path, bool skip_known) {
    files::UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!in.valid() || fstat(in.get(), &st) != 0) {
      int err = errno;
      return fail(path + ": " + std::strerror(err), err);
    }
    std::vector<Entry> entries;
    uint64_t dir_at = 0;
    std::string why;
    if (!ReadDirectory(in.get(), static_cast<uint64_t>(st.st_size), &entries, &dir_at, &why))
      return fail(path + ": " + why, EINVAL);
    // Each entry's local part reaches to the next entry's, the last one's to the directory.
    std::vector<uint64_t> starts;
    for (const Entry& e : entries) starts.push_back(e.local_offset);
    starts.push_back(dir_at);
    std::sort(starts.begin(), starts.end());
    for (const Entry& e : entries) {
      // A piece entry whose name is already in the bundle or an earlier piece is skipped; the
      // bundle's own entries are all kept, repeats included.
      if (skip_known && !names.insert(e.name).second) continue;  // put in by a run cut short
      if (!skip_known) names.insert(e.name);
      // An entry spans its local header, data and any bytes up to the next entry's start: offsets
      // 0 and 500 with the directory at 900 give lengths 500 and 400.
      uint64_t next = *std::upper_bound(starts.begin(), starts.end(), e.local_offset);
      uint64_t length = next - e.local_offset;
      if (pos + length > kMaxBytes || count + 1 > kMaxEntries)
        return fail(bundle + ": the bundle would be too large", EFBIG);
      if (int err = CopyRange(in.get(), e.local_offset, length, out.get()); err != 0)
        return fail(path + ": " + std::strerror(err), err);
      std::string record = e.record;
      // Only the local header offset at 42..45 changes; local headers hold no offsets, so the
      // copied bytes stay valid where they land.
      for (int b = 0; b < 4; ++b) record[42 + b] = static_cast<char>(pos >> (8 * b) & 0xFF);
      directory += record;
      pos += length;
      ++count;
    }
    return 0;
  };
  // The bundle goes first so its entries keep their places and the pieces follow; an empty path or
  // a missing file starts a new archive.
  if (!bundle.empty() && access(bundle.c_str(), F_OK) == 0)
    if (int e = take(bundle, false); e != 0) return e;
  for (const std::string& piece : pieces)
    if (int e = take(piece, true); e != 0) return e;
  if (pos + directory.size() > kMaxBytes) return fail(bundle + ": too large", EFBIG);
  std::string tail = directory;
  Put32(&tail, kEndSig);
  Put16(&tail, 0);
  Put16(&tail, 0);
  // Counts are written as 16 bits; the kMaxEntries check in take is what bounds them.
  Put16(&tail, static_cast<uint32_t>(count));
  Put16(&tail, static_cast<uint32_t>(count));
  Put32(&tail, directory.size());
  Put32(&tail, pos);
  Put16(&tail, 0);
  if (int e = files::WriteAll(out.get(), tail.data(), tail.size()); e != 0)
    return fail(temp + ": " + std::strerror(e), e);
  // An error can first show at close, and the temp is removed then; on success the temp stays for
  // the caller to put in place.
  if (int e = out.Close(); e != 0) {
    unlink(temp.c_str());
    *error = temp + ": " + std::strerror(e);
    return e;
  }
  return 0;
}

}  // namespace tv::kernel::zip
