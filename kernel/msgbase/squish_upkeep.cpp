// Squish pack (base_upkeep.h). It holds the Squish lock (byte 0 of the .sqd, as the other Squish
// writers take it) for the whole of its work, so that no writer that keeps the convention adds
// to the base meanwhile; smapi's readers take no lock and see the old base or the new one.
//
// The new .sqd holds the base header (its reserved bytes and every field but the counts and the
// frame links kept as they were), then each message's frame in index order: a frame header
// linking it to its neighbours, exactly msg_length long, and the message's bytes (XMSG, control
// information, text) copied as they are. The new .sqi holds the same records with the new
// offsets. Both are written as FILE.tvpack beside the old ones, synced, then renamed under the
// journal PATH.spk: the .sqi first, the .sqd (whose lock is held) last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kernel/msgbase/base_files.h"
#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/file_window.h"
#include "kernel/msgbase/pack_output.h"
#include "kernel/msgbase/squish_format.h"
#include "trelvane/fd_io.h"
#include "trelvane/le_codec.h"

namespace tv::kernel {

namespace {

namespace sq = squish;
using files::UniqueFd;

constexpr int kLockWaitMs = 2000;          // an editor's write holds the lock for a moment
constexpr char kJournalSuffix[] = ".spk";  // PATH.spk: the renames of a pack

struct SquishNames {
  explicit SquishNames(const std::string& path)
      : sqd(base_files::PickName(path, ".sqd", ".SQD")),
        sqi(base_files::PickName(path, ".sqi", ".SQI")),
        journal(path + kJournalSuffix) {}
  std::string sqd, sqi, journal;
};

BaseStatus SysError(const std::string& file, const char* what) {
  return BaseStatus::Error(file, -1, std::string(what) + ": " + std::strerror(errno));
}

UpkeepStatus Fail(BaseStatus s) {
  return UpkeepStatus{std::move(s), false};
}

// 0 taken, 1 held by another program for longer than an editor's write, -1 an error (errno).
int Lock(int fd, int wait_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  bool ofd = true;
  for (;;) {
    if (base_files::TryByteLock(fd, F_WRLCK, &ofd)) return 0;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= until) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One message as the old files hold it: where its frame is and how much of it is used.
struct Frame {
  uint32_t at = 0;
  uint32_t frame_length = 0, msg_length = 0, clen = 0;
};

// Reads and checks the frame of index record `i`: inside the file, a message frame whose lengths
// fit it and the file, holding the UMSGID the index gives (or 0, which older writers leave).
BaseStatus CheckFrame(int fd, ReadWindow* window, const SquishNames& n, int64_t size, size_t i,
                      const sq::IndexRecord& r, Frame* out) {
  if (r.offset < sq::kBaseHeaderSize ||
      int64_t{r.offset} + int64_t{sq::kFrameHeaderSize} + int64_t{sq::kXmsgSize} > size)
    return BaseStatus::Error(n.sqi, static_cast<int64_t>(i * sq::kIndexRecordSize),
                             "index record points outside the data file");
  uint8_t buf[sq::kFrameHeaderSize];
  if (!window->Read(fd, buf, sizeof buf, r.offset)) return SysError(n.sqd, "cannot read");
  sq::FrameHeader h;
  sq::DecodeFrameHeader(buf, &h);
  if (h.id != sq::kFrameId) return BaseStatus::Error(n.sqd, r.offset, "no frame signature");
  if (h.frame_type != sq::kFrameNormal)
    return BaseStatus::Error(n.sqd, r.offset, "index points to a frame that holds no message");
  if (h.msg_length > h.frame_length || h.msg_length < sq::kXmsgSize ||
      h.clen > h.msg_length - sq::kXmsgSize)
    return BaseStatus::Error(n.sqd, int64_t{r.offset} + 16, "message length beyond its frame");
  int64_t body = int64_t{r.offset} + int64_t{sq::kFrameHeaderSize};
  if (body + int64_t{h.msg_length} > size)
    return BaseStatus::Error(n.sqd, r.offset, "message runs past the end of the file");
  uint8_t id[4];
  if (!window->Read(fd, id, sizeof id, body + 214)) return SysError(n.sqd, "cannot read");
  uint32_t umsgid = GetU32(id);
  if (umsgid != 0 && umsgid != r.umsgid)
    return BaseStatus::Error(
        n.sqd, body + 214,
        "frame of message " + std::to_string(umsgid) + " indexed as " + std::to_string(r.umsgid));
  *out = {r.offset, h.frame_length, h.msg_length, h.clen};
  return BaseStatus::Ok();
}

}  // namespace

bool FinishSquishPack(const std::string& path, std::string* error) {
  SquishNames n(path);
  return FinishPackJournal(n.journal, n.sqd, {n.sqi, n.sqd}, error);
}

UpkeepStatus PackSquish(const std::string& path, PackCounts* counts) {
  SquishNames n(path);
  std::string error;
  if (!FinishSquishPack(path, &error)) return Fail(BaseStatus::Error(n.journal, -1, error));
  UniqueFd sqd(open(n.sqd.c_str(), O_RDWR | O_CLOEXEC));
  if (!sqd.valid()) return Fail(SysError(n.sqd, "cannot open"));
  int locked = Lock(sqd.get(), kLockWaitMs);
  if (locked < 0) return Fail(SysError(n.sqd, "cannot lock"));
  if (locked > 0) return {BaseStatus::Error(n.sqd, 0, "locked by another program"), true};
  UniqueFd sqi(open(n.sqi.c_str(), O_RDONLY | O_CLOEXEC));
  if (!sqi.valid()) return Fail(SysError(n.sqi, "cannot open"));
  int64_t sqd_size = base_files::FileSize(sqd.get()), sqi_size = base_files::FileSize(sqi.get());
  if (sqd_size < 0 || sqi_size < 0) return Fail(SysError(n.sqd, "cannot read"));
  counts->bytes_before = static_cast<uint64_t>(sqd_size + sqi_size);

  // The header, checked as every reader checks it.
  if (sqd_size < static_cast<int64_t>(sq::kBaseHeaderSize))
    return Fail(BaseStatus::Error(n.sqd, sqd_size, "shorter than the 256-byte base header"));
  uint8_t head[sq::kBaseHeaderSize];
  if (!ReadAt(sqd.get(), head, sizeof head, 0)) return Fail(SysError(n.sqd, "cannot read"));
  sq::BaseHeader h;
  sq::DecodeBaseHeader(head, &h);
  if (h.len != sq::kBaseHeaderSize)
    return Fail(BaseStatus::Error(n.sqd, 0, "base header length " + std::to_string(h.len)));
  if (h.sz_sqhdr != sq::kFrameHeaderSize)
    return Fail(BaseStatus::Error(n.sqd, 130, "frame header length " + std::to_string(h.sz_sqhdr)));
  uint64_t records = static_cast<uint64_t>(sqi_size) / sq::kIndexRecordSize;
  if (h.num_msg > records)
    return Fail(BaseStatus::Error(n.sqd, 4,
                                  "the header counts " + std::to_string(h.num_msg) +
                                      " messages, the index holds " + std::to_string(records)));
  std::string raw(size_t{h.num_msg} * sq::kIndexRecordSize, '\0');
  if (!raw.empty() && !ReadAt(sqi.get(), raw.data(), raw.size(), 0))
    return Fail(SysError(n.sqi, "cannot read"));
  std::vector<sq::IndexRecord> index(h.num_msg);
  for (size_t i = 0; i < index.size(); ++i)
    index[i] = sq::DecodeIndexRecord(reinterpret_cast<const uint8_t*>(raw.data()) + i * 12);
  raw = std::string();

  // Every message checked before anything is written; on the way, whether the frames already
  // follow each other in index order from the header to the end, each as long as its message,
  // with nothing free: then there is no room to give back.
  std::vector<Frame> frames(index.size());
  ReadWindow window;
  uint64_t expect = sq::kBaseHeaderSize, packed = sq::kBaseHeaderSize;
  bool tight = h.free_frame == sq::kNullFrame;
  for (size_t i = 0; i < index.size(); ++i) {
    BaseStatus s = CheckFrame(sqd.get(), &window, n, sqd_size, i, index[i], &frames[i]);
    if (!s.ok) return Fail(s);
    const Frame& f = frames[i];
    tight = tight && f.at == expect && f.frame_length == f.msg_length;
    expect = uint64_t{f.at} + sq::kFrameHeaderSize + f.frame_length;
    packed += sq::kFrameHeaderSize + f.msg_length;
  }
  tight = tight && expect == static_cast<uint64_t>(sqd_size) && h.end_frame == sqd_size &&
          h.begin_frame == (frames.empty() ? sq::kNullFrame : frames.front().at) &&
          h.last_frame == (frames.empty() ? sq::kNullFrame : frames.back().at) &&
          static_cast<uint64_t>(sqi_size) == index.size() * sq::kIndexRecordSize;
  counts->kept = static_cast<uint32_t>(index.size());
  if (tight) {
    counts->bytes_after = counts->bytes_before;
    return Fail(BaseStatus::Ok());
  }
  if (packed > 0xFFFFFFFFull) return Fail(BaseStatus::Error(n.sqd, -1, "the base is full (4 GB)"));

  // The new files, beside the old ones, with their modes.
  struct stat st {};
  fstat(sqd.get(), &st);
  auto remove_new = [&] {
    for (const std::string* f : {&n.sqd, &n.sqi}) unlink((*f + kPackFileSuffix).c_str());
  };
  remove_new();
  auto create = [&](const std::string& name) {
    UniqueFd fd(
        open((name + kPackFileSuffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid() && fchmod(fd.get(), st.st_mode & 07777) != 0) errno = 0;
    return fd;
  };
  UniqueFd new_sqd = create(n.sqd), new_sqi = create(n.sqi);
  if (!new_sqd.valid() || !new_sqi.valid()) {
    BaseStatus s = SysError(n.sqd + kPackFileSuffix, "cannot create");
    remove_new();
    return Fail(s);
  }
  // The header: the counts and the links of the new frames; everything else as it was.
  uint32_t last = 0;
  if (!frames.empty())
    last = static_cast<uint32_t>(packed - sq::kFrameHeaderSize - frames.back().msg_length);
  PutU32(head + 4, static_cast<uint32_t>(index.size()));  // num_msg
  PutU32(head + 8, static_cast<uint32_t>(index.size()));  // high_msg
  PutU32(head + 104, frames.empty() ? sq::kNullFrame : sq::kBaseHeaderSize);
  PutU32(head + 108, last);
  PutU32(head + 112, sq::kNullFrame);
  PutU32(head + 116, sq::kNullFrame);
  PutU32(head + 120, static_cast<uint32_t>(packed));
  PackOutput out_sqd(new_sqd.get()), out_sqi(new_sqi.get());
  bool io_ok = out_sqd.Add(std::string_view(reinterpret_cast<char*>(head), sizeof head));
  std::string frame;
  uint32_t prev = sq::kNullFrame;
  BaseStatus s = BaseStatus::Ok();
  for (size_t i = 0; i < frames.size() && io_ok; ++i) {
    const Frame& f = frames[i];
    uint32_t at = static_cast<uint32_t>(out_sqd.position());
    sq::FrameHeader fh;
    fh.prev_frame = prev;
    fh.next_frame = i + 1 < frames.size() ? at + sq::kFrameHeaderSize + f.msg_length : 0;
    fh.frame_length = fh.msg_length = f.msg_length;
    fh.clen = f.clen;
    frame.resize(sq::kFrameHeaderSize + f.msg_length);
    sq::EncodeFrameHeader(fh, reinterpret_cast<uint8_t*>(frame.data()));
    if (!window.Read(sqd.get(), frame.data() + sq::kFrameHeaderSize, f.msg_length,
                     int64_t{f.at} + int64_t{sq::kFrameHeaderSize})) {
      s = SysError(n.sqd, "cannot read");
      break;
    }
    uint8_t rec[sq::kIndexRecordSize];
    sq::EncodeIndexRecord({at, index[i].umsgid, index[i].hash}, rec);
    io_ok = out_sqd.Add(frame) &&
            out_sqi.Add(std::string_view(reinterpret_cast<char*>(rec), sizeof rec));
    prev = at;
  }
  if (s.ok && !(io_ok && out_sqd.Drain() && out_sqi.Drain()))
    s = SysError(n.sqd + kPackFileSuffix, "cannot write");
  PackKillPoint("written");
  if (s.ok) {
    for (const UniqueFd* fd : {&new_sqd, &new_sqi})
      if (fsync(fd->get()) != 0 && s.ok) s = SysError(n.sqd + kPackFileSuffix, "cannot sync");
  }
  for (UniqueFd* fd : {&new_sqd, &new_sqi})
    if (fd->Close() != 0 && s.ok) s = SysError(n.sqd + kPackFileSuffix, "cannot write");
  if (!s.ok) {
    remove_new();
    return Fail(s);
  }
  counts->bytes_after = out_sqd.position() + out_sqi.position();
  // The .sqd, whose lock this pack holds, goes last.
  return Fail(RenamePackedFiles(n.journal, {n.sqi, n.sqd}));
}

}  // namespace tv::kernel
