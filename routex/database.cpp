#include "routex/database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "trelvane/file_io.h"
#include "trelvane/file_stream.h"
#include "trelvane/path.h"

namespace tv::routex {

namespace {

constexpr size_t kIoBlock = 64 * 1024;

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Where the decoder takes its bytes from: memory or a file read in large blocks.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills exactly n bytes, false when fewer are left or reading fails.
  virtual bool ReadExact(uint8_t* out, size_t n) = 0;
  int64_t offset() const { return offset_; }
  // Bytes left after the current offset (0 when a growing file was read past its first size).
  uint64_t left() const { return offset_ < size_ ? static_cast<uint64_t>(size_ - offset_) : 0; }

 protected:
  int64_t offset_ = 0;
  int64_t size_ = 0;
};

class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {
    size_ = static_cast<int64_t>(bytes.size());
  }
  bool ReadExact(uint8_t* out, size_t n) override {
    if (bytes_.size() - static_cast<size_t>(offset_) < n) return false;
    std::memcpy(out, bytes_.data() + offset_, n);
    offset_ += static_cast<int64_t>(n);
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileReader : public ByteReader {
 public:
  FileReader(FileStream& file, int64_t size) : file_(file), buffer_(kIoBlock) { size_ = size; }
  bool ReadExact(uint8_t* out, size_t n) override {
    while (end_ - pos_ < n) {
      if (pos_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      file_.Read(buffer_.data() + end_, buffer_.size() - end_);
      if (!file_.ok() || file_.last_read() == 0) return false;
      end_ += file_.last_read();
    }
    std::memcpy(out, buffer_.data() + pos_, n);
    pos_ += n;
    offset_ += static_cast<int64_t>(n);
    return true;
  }

 private:
  FileStream& file_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

struct Record {
  int32_t net, node, seen;
  uint32_t lastSeen, children;
};

Record DecodeRecord(const uint8_t* p) {
  return Record{static_cast<int32_t>(GetU32(p)), static_cast<int32_t>(GetU32(p + 4)),
                static_cast<int32_t>(GetU32(p + 8)), GetU32(p + 12), GetU32(p + 16)};
}

LoadResult Damaged(int64_t offset, const char* reason) {
  LoadResult r;
  r.outcome = LoadResult::kBadBase;
  r.offset = offset;
  r.reason = reason;
  return r;
}

LoadResult Decode(ByteReader& in, PathTree* tree) {
  uint8_t buf[kNodeRecordSize];
  if (!in.ReadExact(buf, kSignatureSize) || GetU32(buf) != kDatabaseSignature) {
    LoadResult r;
    r.outcome = LoadResult::kOldBase;
    return r;
  }
  int64_t record_at = in.offset();
  if (!in.ReadExact(buf, kNodeRecordSize)) return Damaged(record_at, "truncated record");
  Record rec = DecodeRecord(buf);
  // A count is checked against the bytes left before anything is built on it. Nodes and stack
  // frames are only made for records actually read, so neither can outgrow the file; a count
  // that is plausible but not met shows up as a truncated record, after what was read is kept.
  if (uint64_t{rec.children} * kNodeRecordSize > in.left()) {
    return Damaged(record_at, "child count larger than the file can hold");
  }
  tree->Reset(rec.net, rec.node);
  // Room for what the file can hold, up to two million nodes; beyond that the arrays grow as
  // records are actually read.
  tree->Reserve(std::min<uint64_t>(1 + in.left() / kNodeRecordSize, uint64_t{1} << 21));
  tree->at(kRoot).seen = rec.seen;
  tree->at(kRoot).lastSeen = rec.lastSeen;

  struct Frame {
    NodeId node;
    uint32_t remaining;
  };
  std::vector<Frame> stack;
  if (rec.children != 0) stack.push_back(Frame{kRoot, rec.children});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.remaining == 0) {
      stack.pop_back();
      continue;
    }
    --top.remaining;
    NodeId parent = top.node;
    record_at = in.offset();
    if (!in.ReadExact(buf, kNodeRecordSize)) return Damaged(record_at, "truncated record");
    rec = DecodeRecord(buf);
    if (uint64_t{rec.children} * kNodeRecordSize > in.left()) {
      return Damaged(record_at, "child count larger than the file can hold");
    }
    NodeId child = tree->AppendChild(parent, rec.net, rec.node);
    tree->at(child).seen = rec.seen;
    tree->at(child).lastSeen = rec.lastSeen;
    if (rec.children != 0) stack.push_back(Frame{child, rec.children});
  }
  return LoadResult{};
}

// Collects the encoded image in blocks and hands full blocks to `flush`.
template <typename Flush>
bool Encode(const PathTree& tree, Flush flush) {
  std::vector<uint8_t> buffer;
  buffer.reserve(kIoBlock + kNodeRecordSize);
  buffer.resize(kSignatureSize);
  PutU32(buffer.data(), kDatabaseSignature);
  auto emit = [&](NodeId id) -> bool {
    const PathNode& n = tree.at(id);
    size_t at = buffer.size();
    buffer.resize(at + kNodeRecordSize);
    uint8_t* p = buffer.data() + at;
    PutU32(p, static_cast<uint32_t>(n.net));
    PutU32(p + 4, static_cast<uint32_t>(n.node));
    PutU32(p + 8, static_cast<uint32_t>(n.seen));
    PutU32(p + 12, n.lastSeen);
    PutU32(p + 16, static_cast<uint32_t>(tree.ChildCount(id)));
    if (buffer.size() >= kIoBlock) {
      if (!flush(buffer.data(), buffer.size())) return false;
      buffer.clear();
    }
    return true;
  };
  if (!emit(kRoot)) return false;
  // Each entry is the next child to write at that depth.
  std::vector<NodeId> stack{tree.at(kRoot).first_child};
  while (!stack.empty()) {
    NodeId next = stack.back();
    if (next == kNoNode) {
      stack.pop_back();
      continue;
    }
    stack.back() = tree.at(next).next_sibling;
    if (!emit(next)) return false;
    stack.push_back(tree.at(next).first_child);
  }
  return buffer.empty() || flush(buffer.data(), buffer.size());
}

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity id;
  id.present = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// Gives the file at `path` a second name path + ".bad" (or ".N.bad"), never one that exists: the
// link fails rather than replace. The caller then renames the new file over `path`.
int KeepAside(const std::string& path, std::string* kept_as) {
  for (int n = 0; n < 1000; ++n) {
    std::string name = n == 0 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
    if (::link(path.c_str(), name.c_str()) == 0) {
      *kept_as = name;
      return 0;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: a rename to a name seen free (the database lock keeps
    // other runs of ours away from it meanwhile).
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    if (FilePresent(name)) continue;
    if (::rename(path.c_str(), name.c_str()) != 0) return errno;
    *kept_as = name;
    return 0;
  }
  return EEXIST;
}

}  // namespace

LoadResult DecodeDatabase(std::string_view bytes, PathTree* tree) {
  MemoryReader in(bytes);
  return Decode(in, tree);
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileIdentity{};
  return IdentityOfStat(st);
}

LoadResult LoadDatabase(const std::string& path, PathTree* tree, FileIdentity* identity) {
  if (identity != nullptr) *identity = FileIdentity{};
  FileStream file(path, FileStream::kRead);
  if (!file.ok()) {
    LoadResult r;
    r.outcome = LoadResult::kCantOpen;
    r.status = file.status();
    return r;
  }
  struct stat st;
  if (identity != nullptr && ::fstat(file.fd(), &st) == 0) *identity = IdentityOfStat(st);
  int64_t size = file.Size();
  if (!file.ok() || size < 0) {
    LoadResult r;
    r.outcome = LoadResult::kCantOpen;
    r.status = file.status() != 0 ? file.status() : EIO;
    return r;
  }
  FileReader in(file, size);
  LoadResult r = Decode(in, tree);
  if (r.outcome == LoadResult::kBadBase && !file.ok()) {
    r.reason = "read error " + std::to_string(file.status());
  }
  return r;
}

std::string EncodeDatabase(const PathTree& tree) {
  std::string image;
  Encode(tree, [&image](const uint8_t* data, size_t n) {
    image.append(reinterpret_cast<const char*>(data), n);
    return true;
  });
  return image;
}

SaveResult SaveDatabase(const std::string& path, const PathTree& tree, bool set_aside) {
  SaveResult result;
  files::AtomicFile out;
  int error = out.Open(path);
  if (error == 0) {
    Encode(tree, [&out, &error](const uint8_t* data, size_t n) {
      error = out.Write(std::string_view(reinterpret_cast<const char*>(data), n));
      return error == 0;
    });
  }
  struct stat old;
  if (error == 0 && ::stat(path.c_str(), &old) == 0 && ::fchmod(out.fd(), old.st_mode & 07777) != 0)
    error = errno;
  if (error == 0 && set_aside && FilePresent(path)) error = KeepAside(path, &result.kept_as);
  if (error == 0) error = out.Commit(true);
  if (error != 0) {
    // A second name given before a failed commit names the file still in place: taken back.
    if (!result.kept_as.empty() && FilePresent(path)) ::unlink(result.kept_as.c_str());
    result.kept_as.clear();
    result.ok = false;
    result.status = error;
  }
  return result;  // Commit synced the file and its folder
}

DatabaseLock::~DatabaseLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

int DatabaseLock::Take(const std::string& database_path) {
  std::string name = database_path + ".lock";
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    return error;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return 0;
}

}  // namespace tv::routex
