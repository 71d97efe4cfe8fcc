#include "kernel/msgbase/squish_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "kernel/log.h"
#include "kernel/msgbase/base_files.h"
#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/file_window.h"
#include "kernel/msgbase/fts_jam_text.h"
#include "kernel/msgbase/squish_format.h"
#include "kernel/msgbase/squish_text.h"
#include "trelvane/fd_io.h"
#include "trelvane/le_codec.h"

namespace tv::kernel {

namespace {

namespace sq = squish;

constexpr int kLockWaitMs = 10000;
constexpr int kLockStepMs = 1;

using base_files::Exists;
using base_files::FileSize;
using base_files::Now;
using base_files::PickName;

bool DateTextToSecondsOf(const sq::Xmsg& x, uint32_t* seconds) {
  return !x.ftsc_date.empty() && DateTextToSeconds(x.ftsc_date, seconds);
}

class SquishBase : public MessageBase {
 public:
  explicit SquishBase(std::string path) : path_(std::move(path)) {}
  // A batch still open is written out here; nobody is left to answer its failure to, so it is
  // logged.
  ~SquishBase() override {
    if (!held_) return;
    try {
      BaseStatus s = Flush();
      if (!s.ok) LogWrite("scan.base.flush.failed", {s.file, s.reason});
    } catch (...) {
      // A destructor must not throw; the log itself failed.
    }
  }

  BaseStatus Open();

  std::vector<uint32_t> Numbers() override;
  std::vector<uint32_t> NumbersAfter(uint32_t after) override;
  uint32_t HighestNumber() override;
  void SetSyncWrites(bool on) override {
    if (on && !sync_) {
      BaseStatus s = Flush();
      if (!s.ok) gather_error_ = s;
    }
    sync_ = on;
  }
  void SetGatherAppends(bool on) override {
    if (!on) Settle();
    gather_ = on;
  }
  BaseStatus Flush() override {
    Settle();
    BaseStatus s = gather_error_;
    gather_error_ = BaseStatus::Ok();
    for (const files::UniqueFd* fd : {&sqd_, &sqi_})
      if (fd->valid() && fsync(fd->get()) != 0 && s.ok) s = SysError(sqd_name_, "cannot sync");
    if (held_) {
      held_ = false;
      batch_failed_ = false;
      Unlock();
    }
    if (links_held_) Unlock();
    return s;
  }
  BaseStatus Read(uint32_t number, StoredMessage* out) override;
  BaseStatus Update(const StoredMessage& message) override;
  BaseStatus Delete(uint32_t number) override;
  BaseStatus Append(const StoredMessage& message, uint32_t* number) override;
  // The reply links are the XMSG's replyto and replies[9], UMSGIDs as every Squish writer keeps
  // them (smapi's XMSG), so that they stay right when a deletion renumbers the messages.
  ReplyFields ReplyFieldsKept() const override { return ReplyFields::kList; }
  BaseStatus ReadThread(uint32_t number, ThreadIds* out) override;
  // The 40 bytes of replyto and replies are written in place under the lock; nothing else of the
  // frame, the index or the header changes.
  BaseStatus WriteReplyLinks(uint32_t number, const ReplyLinks& links) override;
  // Purge under one lock (tried for `wait_ms`): the index without the removed messages is the
  // commit point, then their frames go onto the free chain, then the header.
  UpkeepStatus Purge(const PurgeRule& rule, const DamageReport& damage, PurgeCounts* counts,
                     int wait_ms);

 private:
  // The base header and the index as the files hold them now; the index read before is kept
  // while the header is the same bytes. Damage found here is logged once and stops writes.
  BaseStatus Load();
  // Gather mode (batch with SetGatherAppends): the lock taken by the first append is held until
  // Flush, and appended frames with their index records wait in memory (up to 1 MB) to be
  // written together: the frames, the link of the last frame on disk to the first of them, the
  // index records (the commit point), the header. A failed write cuts both files back to where
  // the gathered ones began and refuses the rest of the batch.
  BaseStatus AppendGathered(const sq::Xmsg& x, const std::string& ctrl, const std::string& text);
  void Settle() {
    if (!gathered_.empty()) WriteGathered();
  }
  BaseStatus WriteGathered();
  BaseStatus Lock(int wait_ms = kLockWaitMs);
  void Unlock();
  bool TryLock(short type);
  // Lock, then Load; refused for a damaged base.
  BaseStatus BeginWrite();
  // The index position of a UMSGID, or -1.
  int64_t Find(uint32_t umsgid) const;
  // The frame header at `at`, checked to lie inside the file. Writes read it straight from the
  // file (the window may not reach frames just written); a scan reads through the window.
  BaseStatus ReadFrame(uint32_t at, sq::FrameHeader* h, bool through_window = false);
  bool WriteFrameHeader(uint32_t at, const sq::FrameHeader& h);
  bool WriteLink(uint32_t frame, size_t link_offset, uint32_t value);
  BaseStatus WriteHeader();
  // Writes index records from position `from` to the end, then cuts the file to the index.
  BaseStatus WriteIndexFrom(size_t from);
  // Writes the index record at `pos` alone.
  BaseStatus WriteIndexRecord(size_t pos) {
    uint8_t buf[sq::kIndexRecordSize];
    sq::EncodeIndexRecord(index_[pos], buf);
    if (WriteAt(sqi_.get(), std::string_view(reinterpret_cast<char*>(buf), sizeof buf),
                static_cast<int64_t>(pos * sq::kIndexRecordSize)))
      return BaseStatus::Ok();
    loaded_ = false;
    return SysError(sqi_name_, "cannot write");
  }
  // A frame of at least `length` bytes: the first free one that fits (taken out of the free
  // chain), else a new one at the end of the file. *frame_length gets its length.
  BaseStatus NewFrame(uint32_t length, uint32_t* at, uint32_t* frame_length);
  // The frame at `at` (header *h) leaves the message chain and joins the end of the free chain.
  void FreeFrame(uint32_t at, const sq::FrameHeader& h);
  // Index entry `pos` and its frame removed (under the lock, header not yet written).
  BaseStatus RemoveAt(size_t pos);
  // Whether `at` may be a frame: inside the file, after the base header.
  bool FrameInFile(uint32_t at) const {
    return at >= sq::kBaseHeaderSize && int64_t{at} + int64_t{sq::kFrameHeaderSize} <= sqd_size_;
  }
  // The most frames the file can hold: the bound of every walk along a chain.
  uint64_t MaxFrames() const {
    return static_cast<uint64_t>(std::max<int64_t>(sqd_size_, 0)) / sq::kFrameHeaderSize + 1;
  }
  // Damage is logged once per opened base.
  void Note(const char* id, const std::string& file, int64_t offset, const std::string& reason) {
    if (noted_) return;
    noted_ = true;
    LogWrite(id, {file, std::to_string(offset), reason});
  }
  BaseStatus SysError(const std::string& file, const char* what) {
    return BaseStatus::Error(file, -1, std::string(what) + ": " + std::strerror(errno));
  }
  // The XMSG, control information and text of the message frame at `at` (header h), checked to
  // fit its frame and the file; without `text` (nullptr) the text is not read.
  BaseStatus Body(uint32_t at, const sq::FrameHeader& h, sq::Xmsg* x, std::string* ctrl,
                  std::string* text);
  // The frame of message `number` through the index read last (Numbers reads it afresh), read
  // with Body into read_xmsg_, read_ctrl_ and *text; a number the index lacks, or a frame that
  // turns out not to be that message (another program moved or deleted it), makes the header,
  // the index and the window read again once.
  BaseStatus ReadIndexed(uint32_t number, std::string* text);
  std::string EncodeFrame(const sq::FrameHeader& h, const sq::Xmsg& x, const std::string& ctrl,
                          const std::string& text);

  std::string path_;
  std::string sqd_name_, sqi_name_;
  files::UniqueFd sqd_, sqi_;
  int64_t sqd_size_ = 0;
  sq::BaseHeader header_;
  uint8_t header_bytes_[sq::kBaseHeaderSize] = {};
  bool loaded_ = false;
  std::vector<sq::IndexRecord> index_;
  bool sorted_ = true;  // index UMSGIDs ascending, as every writer keeps them
  std::string damage_;  // why the base takes no writes; "" when it does
  bool noted_ = false;
  bool sync_ = true;
  bool ofd_locks_ = true;
  ReadWindow window_;
  std::string read_buf_, read_ctrl_, read_text_;
  sq::Xmsg read_xmsg_;
  bool gather_ = false;
  bool held_ = false;  // gather mode: the lock is held until Flush
  // Reply links written with syncs off (a link run): the lock stays between them for up to
  // kLinksHoldMs, so that a run of many small writes does not take it and read the header anew
  // for each; any other write, Flush or Unlock ends it.
  bool links_held_ = false;
  std::chrono::steady_clock::time_point links_since_;
  static constexpr int kLinksHoldMs = 50;
  bool batch_failed_ = false;
  BaseStatus gather_error_ = BaseStatus::Ok();
  std::string gathered_;            // frames for the end of the .sqd, from gathered_at_
  uint32_t gathered_at_ = 0;        // where they go
  size_t gathered_from_ = 0;        // the first of their index records in index_
  uint32_t gathered_link_ = 0;      // the frame on disk whose next link is the first of them
  sq::BaseHeader gathered_header_;  // the header before them
  static constexpr size_t kGatherLimit = 1u << 20;
};

BaseStatus SquishBase::Open() {
  // A pack killed between its renames is finished (or undone) before anything reads the files.
  std::string pack_error;
  if (!FinishSquishPack(path_, &pack_error)) return BaseStatus::Error(path_, -1, pack_error);
  sqd_name_ = PickName(path_, ".sqd", ".SQD");
  sqi_name_ = PickName(path_, ".sqi", ".SQI");
  if (!Exists(sqd_name_)) {
    // A new base: an empty index first, the data file last through a temporary name, so that a
    // .sqd on disk always means a complete base.
    files::UniqueFd idx(open(sqi_name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!idx.valid()) return SysError(sqi_name_, "cannot create");
    sq::BaseHeader h;
    std::string name = path_.substr(path_.find_last_of('/') + 1);
    h.base = name;
    uint8_t bytes[sq::kBaseHeaderSize];
    sq::EncodeBaseHeader(h, bytes);
    std::string temp = sqd_name_ + ".tmp";
    files::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return SysError(temp, "cannot create");
    if (!WriteAt(fd.get(), std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes), 0) ||
        fsync(fd.get()) != 0) {
      unlink(temp.c_str());
      return SysError(temp, "cannot write");
    }
    fd.Reset();
    if (rename(temp.c_str(), sqd_name_.c_str()) != 0) {
      unlink(temp.c_str());
      return SysError(sqd_name_, "cannot create");
    }
  }
  sqd_ = files::UniqueFd(open(sqd_name_.c_str(), O_RDWR | O_CLOEXEC));
  if (!sqd_.valid()) return SysError(sqd_name_, "cannot open");
  sqi_ = files::UniqueFd(open(sqi_name_.c_str(), O_RDWR | O_CLOEXEC));
  if (!sqi_.valid() && errno == ENOENT)
    sqi_ = files::UniqueFd(open(sqi_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!sqi_.valid()) return SysError(sqi_name_, "cannot open");
  return Load();
}

BaseStatus SquishBase::Load() {
  sqd_size_ = FileSize(sqd_.get());
  if (sqd_size_ < static_cast<int64_t>(sq::kBaseHeaderSize))
    return BaseStatus::Error(sqd_name_, sqd_size_, "shorter than the 256-byte base header");
  uint8_t bytes[sq::kBaseHeaderSize];
  if (!ReadAt(sqd_.get(), bytes, sizeof bytes, 0)) return SysError(sqd_name_, "cannot read");
  if (loaded_ && std::memcmp(bytes, header_bytes_, sizeof bytes) == 0) return BaseStatus::Ok();
  // Someone else wrote: nothing read before is trusted.
  window_.Drop();
  loaded_ = false;
  std::memcpy(header_bytes_, bytes, sizeof bytes);
  sq::DecodeBaseHeader(bytes, &header_);
  if (header_.len != sq::kBaseHeaderSize)
    return BaseStatus::Error(sqd_name_, 0, "base header length " + std::to_string(header_.len));
  if (header_.sz_sqhdr != sq::kFrameHeaderSize)
    return BaseStatus::Error(sqd_name_, 130,
                             "frame header length " + std::to_string(header_.sz_sqhdr));

  int64_t idx_size = FileSize(sqi_.get());
  if (idx_size < 0) return SysError(sqi_name_, "cannot read");
  uint64_t records = static_cast<uint64_t>(idx_size) / sq::kIndexRecordSize;
  std::string damage;
  int64_t damage_at = -1;
  std::string damage_file = sqd_name_;
  uint64_t count = header_.num_msg;
  if (count > records) {
    damage = "the header counts " + std::to_string(header_.num_msg) +
             " messages, the index holds " + std::to_string(records);
    damage_at = 4;
    count = records;
  }
  std::string raw(count * sq::kIndexRecordSize, '\0');
  if (!raw.empty() && !ReadAt(sqi_.get(), raw.data(), raw.size(), 0))
    return SysError(sqi_name_, "cannot read");
  index_.resize(count);
  sorted_ = true;
  for (uint64_t i = 0; i < count; ++i) {
    index_[i] = sq::DecodeIndexRecord(reinterpret_cast<const uint8_t*>(raw.data()) + i * 12);
    if (i > 0 && index_[i].umsgid <= index_[i - 1].umsgid) sorted_ = false;
    if (damage.empty() && !FrameInFile(index_[i].offset)) {
      damage = "index record " + std::to_string(i) + " points outside the data file";
      damage_file = sqi_name_;
      damage_at = static_cast<int64_t>(i * sq::kIndexRecordSize);
    }
  }
  const struct {
    uint32_t value;
    int64_t at;
  } links[] = {{header_.begin_frame, 104},
               {header_.last_frame, 108},
               {header_.free_frame, 112},
               {header_.last_free_frame, 116}};
  for (const auto& l : links) {
    if (damage.empty() && l.value != sq::kNullFrame && !FrameInFile(l.value)) {
      damage = "frame link " + std::to_string(l.value) + " outside the file";
      damage_file = sqd_name_;
      damage_at = l.at;
    }
  }
  if (damage.empty() &&
      (header_.end_frame < sq::kBaseHeaderSize || int64_t{header_.end_frame} > sqd_size_)) {
    damage = "end of frames " + std::to_string(header_.end_frame) + " outside the file";
    damage_at = 120;
  }
  if (damage.empty() && (count == 0) != (header_.last_frame == sq::kNullFrame)) {
    damage = "the last frame does not match the number of messages";
    damage_at = 108;
  }
  damage_.clear();
  if (!damage.empty()) {
    damage_ = damage_file + ": " + damage;
    Note("msgbase.squish.damaged", damage_file, damage_at, damage);
  }
  loaded_ = true;
  return BaseStatus::Ok();
}

int64_t SquishBase::Find(uint32_t umsgid) const {
  if (sorted_) {
    auto it = std::lower_bound(index_.begin(), index_.end(), umsgid,
                               [](const sq::IndexRecord& r, uint32_t id) { return r.umsgid < id; });
    if (it != index_.end() && it->umsgid == umsgid) return it - index_.begin();
    return -1;
  }
  for (size_t i = 0; i < index_.size(); ++i)
    if (index_[i].umsgid == umsgid) return static_cast<int64_t>(i);
  return -1;
}

std::vector<uint32_t> SquishBase::Numbers() {
  return NumbersAfter(0);
}

std::vector<uint32_t> SquishBase::NumbersAfter(uint32_t after) {
  Settle();
  std::vector<uint32_t> out;
  if (!Load().ok) return out;
  for (const sq::IndexRecord& r : index_)
    if (r.umsgid > after && r.umsgid != 0xFFFFFFFFu) out.push_back(r.umsgid);
  if (!sorted_) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

uint32_t SquishBase::HighestNumber() {
  Settle();
  if (!Load().ok) return 0;
  uint32_t high = header_.uid > 0 ? header_.uid - 1 : 0;
  for (const sq::IndexRecord& r : index_)
    if (r.umsgid != 0xFFFFFFFFu) high = std::max(high, r.umsgid);
  return high;
}

BaseStatus SquishBase::ReadFrame(uint32_t at, sq::FrameHeader* h, bool through_window) {
  if (!FrameInFile(at)) {
    sqd_size_ = FileSize(sqd_.get());
    if (!FrameInFile(at)) return BaseStatus::Error(sqd_name_, at, "frame outside the file");
  }
  uint8_t buf[sq::kFrameHeaderSize];
  bool read = through_window ? window_.Read(sqd_.get(), buf, sizeof buf, at)
                             : ReadAt(sqd_.get(), buf, sizeof buf, at);
  if (!read) return SysError(sqd_name_, "cannot read");
  sq::DecodeFrameHeader(buf, h);
  if (h->id != sq::kFrameId) return BaseStatus::Error(sqd_name_, at, "no frame signature");
  return BaseStatus::Ok();
}

BaseStatus SquishBase::Body(uint32_t at, const sq::FrameHeader& h, sq::Xmsg* x, std::string* ctrl,
                            std::string* text) {
  if (h.frame_type != sq::kFrameNormal)
    return BaseStatus::Error(sqd_name_, at, "index points to a frame that holds no message");
  if (h.msg_length > h.frame_length || h.msg_length < sq::kXmsgSize ||
      h.clen > h.msg_length - sq::kXmsgSize)
    return BaseStatus::Error(sqd_name_, at + 16, "message length beyond its frame");
  int64_t body_at = int64_t{at} + int64_t{sq::kFrameHeaderSize};
  if (body_at + h.msg_length > sqd_size_) {
    sqd_size_ = FileSize(sqd_.get());
    if (body_at + h.msg_length > sqd_size_)
      return BaseStatus::Error(sqd_name_, at, "message runs past the end of the file");
  }
  read_buf_.resize(text != nullptr ? h.msg_length : sq::kXmsgSize + h.clen);
  if (!window_.Read(sqd_.get(), read_buf_.data(), read_buf_.size(), body_at))
    return SysError(sqd_name_, "cannot read");
  sq::DecodeXmsg(reinterpret_cast<const uint8_t*>(read_buf_.data()), x);
  std::string_view rest(read_buf_);
  rest.remove_prefix(sq::kXmsgSize);
  ctrl->assign(rest.substr(0, h.clen));
  if (text != nullptr) text->assign(rest.substr(h.clen));
  return BaseStatus::Ok();
}

BaseStatus SquishBase::ReadIndexed(uint32_t number, std::string* text) {
  Settle();
  for (int attempt = 0;; ++attempt) {
    BaseStatus s = BaseStatus::Ok();
    if (!loaded_ || attempt > 0) {
      if (attempt > 0) {
        window_.Drop();
        loaded_ = false;
      }
      s = Load();
      if (!s.ok) return s;
    }
    int64_t pos = Find(number);
    if (pos < 0) {
      if (attempt == 0) continue;
      return BaseStatus::Missing(sqd_name_);
    }
    uint32_t at = index_[static_cast<size_t>(pos)].offset;
    sq::FrameHeader h;
    s = ReadFrame(at, &h, true);
    sq::Xmsg& x = read_xmsg_;
    if (s.ok) s = Body(at, h, &x, &read_ctrl_, text);
    if (s.ok && x.umsgid != 0 && x.umsgid != number)
      s = BaseStatus::Error(
          sqd_name_, at + sq::kFrameHeaderSize + 214,
          "frame of message " + std::to_string(x.umsgid) + " indexed as " + std::to_string(number));
    if (s.ok || attempt > 0) return s;
  }
}

BaseStatus SquishBase::ReadThread(uint32_t number, ThreadIds* out) {
  BaseStatus s = ReadIndexed(number, nullptr);
  if (!s.ok) return s;
  out->msgid = CtrlKludge(read_ctrl_, "MSGID");
  out->reply = CtrlKludge(read_ctrl_, "REPLY");
  out->links = ReplyLinks{};
  out->links.reply_to = read_xmsg_.reply_to;
  for (size_t i = 0; i < kListedReplies; ++i) out->links.replies[i] = read_xmsg_.replies[i];
  return BaseStatus::Ok();
}

BaseStatus SquishBase::WriteReplyLinks(uint32_t number, const ReplyLinks& links) {
  BaseStatus s = BaseStatus::Ok();
  if (!links_held_) {
    s = BeginWrite();
    if (!s.ok) return s;
    if (!sync_ && !held_) {
      links_held_ = true;
      links_since_ = std::chrono::steady_clock::now();
    }
  }
  // The lock is let go after this write when it was taken for it alone, or held long enough.
  auto done = [this] {
    if (!links_held_ ||
        std::chrono::steady_clock::now() - links_since_ > std::chrono::milliseconds(kLinksHoldMs))
      Unlock();
  };
  int64_t pos = Find(number);
  if (pos < 0) {
    done();
    return BaseStatus::Missing(sqd_name_);
  }
  uint32_t at = index_[static_cast<size_t>(pos)].offset;
  sq::FrameHeader h;
  s = ReadFrame(at, &h);
  if (s.ok && (h.frame_type != sq::kFrameNormal || h.msg_length < sq::kXmsgSize ||
               h.msg_length > h.frame_length))
    s = BaseStatus::Error(sqd_name_, at, "index points to a frame that holds no message");
  // XMSG bytes 174-217: replyto, replies[9], then the message's own UMSGID to check it by.
  constexpr size_t kLinksAt = 174, kLinksSize = 4 + 4 * sq::kReplies;
  uint8_t now[kLinksSize + 4];
  int64_t links_at = int64_t{at} + int64_t{sq::kFrameHeaderSize} + int64_t{kLinksAt};
  if (s.ok && !ReadAt(sqd_.get(), now, sizeof now, links_at))
    s = SysError(sqd_name_, "cannot read");
  if (s.ok && GetU32(now + kLinksSize) != 0 && GetU32(now + kLinksSize) != number)
    s = BaseStatus::Error(sqd_name_, links_at + static_cast<int64_t>(kLinksSize),
                          "frame of message " + std::to_string(GetU32(now + kLinksSize)) +
                              " indexed as " + std::to_string(number));
  if (s.ok) {
    uint8_t want[kLinksSize];
    PutU32(want, links.reply_to);
    for (size_t i = 0; i < sq::kReplies; ++i) PutU32(want + 4 + 4 * i, links.replies[i]);
    std::string_view bytes(reinterpret_cast<char*>(want), sizeof want);
    if (std::memcmp(want, now, sizeof want) != 0) {
      if (!WriteAt(sqd_.get(), bytes, links_at)) {
        s = SysError(sqd_name_, "cannot write");
      } else {
        window_.Patch(links_at, bytes);
        if (sync_ && fdatasync(sqd_.get()) != 0) s = SysError(sqd_name_, "cannot sync");
      }
    }
  }
  if (s.ok) {
    done();
  } else {
    Unlock();
  }
  return s;
}

BaseStatus SquishBase::Read(uint32_t number, StoredMessage* out) {
  BaseStatus s = ReadIndexed(number, &read_text_);
  if (!s.ok) return s;
  SquishToStored(read_xmsg_, read_ctrl_, read_text_, out);
  out->number = number;
  return BaseStatus::Ok();
}

// The lock of the other Squish writers on Linux: a write lock on byte 0 of the .sqd, length 1.
// Taken as an open-file-description lock (it conflicts with their classic fcntl locks, and no
// other descriptor's close in this process drops it); a kernel without those gets the classic one.
bool SquishBase::TryLock(short type) {
  return base_files::TryByteLock(sqd_.get(), type, &ofd_locks_);
}

BaseStatus SquishBase::Lock(int wait_ms) {
  // Tried every millisecond (another writer leaves only short gaps between its messages), for
  // at most wait_ms by the clock.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (TryLock(F_WRLCK)) return BaseStatus::Ok();
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      return SysError(sqd_name_, "cannot lock");
    if (std::chrono::steady_clock::now() >= until)
      return BaseStatus::Error(sqd_name_, 0, "locked by another program");
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockStepMs));
  }
}

void SquishBase::Unlock() {
  if (held_) return;
  links_held_ = false;
  TryLock(F_UNLCK);
}

BaseStatus SquishBase::BeginWrite() {
  Settle();
  if (held_)
    return damage_.empty() ? BaseStatus::Ok()
                           : BaseStatus::Error(sqd_name_, -1, "the base is damaged");
  BaseStatus s = Lock();
  if (!s.ok) return s;
  // Another program may have changed frames in place meanwhile.
  window_.Drop();
  s = Load();
  if (s.ok && !damage_.empty())
    s = BaseStatus::Error(sqd_name_, -1, "not written, the base is damaged: " + damage_);
  if (!s.ok) Unlock();
  return s;
}

bool SquishBase::WriteFrameHeader(uint32_t at, const sq::FrameHeader& h) {
  uint8_t buf[sq::kFrameHeaderSize];
  sq::EncodeFrameHeader(h, buf);
  std::string_view bytes(reinterpret_cast<char*>(buf), sizeof buf);
  if (!WriteAt(sqd_.get(), bytes, at)) return false;
  window_.Patch(at, bytes);
  return true;
}

// One link of a neighbour, after checking that the neighbour is a frame.
bool SquishBase::WriteLink(uint32_t frame, size_t link_offset, uint32_t value) {
  sq::FrameHeader h;
  if (!ReadFrame(frame, &h).ok) return false;
  uint8_t buf[4];
  PutU32(buf, value);
  std::string_view bytes(reinterpret_cast<char*>(buf), 4);
  if (!WriteAt(sqd_.get(), bytes, int64_t{frame} + static_cast<int64_t>(link_offset))) return false;
  window_.Patch(int64_t{frame} + static_cast<int64_t>(link_offset), bytes);
  return true;
}

BaseStatus SquishBase::WriteHeader() {
  header_.num_msg = header_.high_msg = static_cast<uint32_t>(index_.size());
  sq::EncodeBaseHeader(header_, header_bytes_);
  std::string_view bytes(reinterpret_cast<char*>(header_bytes_), sizeof header_bytes_);
  if (!WriteAt(sqd_.get(), bytes, 0)) {
    loaded_ = false;
    return SysError(sqd_name_, "cannot write");
  }
  window_.Patch(0, bytes);
  return BaseStatus::Ok();
}

BaseStatus SquishBase::WriteIndexFrom(size_t from) {
  std::string bytes((index_.size() - std::min(from, index_.size())) * sq::kIndexRecordSize, '\0');
  for (size_t i = from; i < index_.size(); ++i)
    sq::EncodeIndexRecord(index_[i], reinterpret_cast<uint8_t*>(bytes.data()) + (i - from) * 12);
  int64_t end = static_cast<int64_t>(index_.size() * sq::kIndexRecordSize);
  if (!bytes.empty() &&
      !WriteAt(sqi_.get(), bytes, static_cast<int64_t>(from * sq::kIndexRecordSize))) {
    loaded_ = false;
    return SysError(sqi_name_, "cannot write");
  }
  if (FileSize(sqi_.get()) != end && ftruncate(sqi_.get(), end) != 0) {
    loaded_ = false;
    return SysError(sqi_name_, "cannot cut");
  }
  return BaseStatus::Ok();
}

BaseStatus SquishBase::NewFrame(uint32_t length, uint32_t* at, uint32_t* frame_length) {
  // First fit along the free chain, each frame checked to be free and linked back to the one
  // before it; a chain that fails the check is left alone and the frame goes at the end.
  uint32_t prev = sq::kNullFrame;
  uint32_t cur = header_.free_frame;
  sq::FrameHeader h;
  uint64_t steps = 0;
  bool broken = false;
  while (cur != sq::kNullFrame) {
    if (++steps > MaxFrames() || !ReadFrame(cur, &h).ok || h.frame_type != sq::kFrameFree ||
        h.prev_frame != prev || h.next_frame == cur) {
      broken = true;
      break;
    }
    if (h.frame_length >= length) break;
    prev = cur;
    cur = h.next_frame;
  }
  if (broken) {
    Note("msgbase.squish.free.broken", sqd_name_, cur, "broken free chain");
  } else if (cur != sq::kNullFrame) {
    bool unlinked = (h.prev_frame == sq::kNullFrame ||
                     WriteLink(h.prev_frame, sq::kNextFrameOffset, h.next_frame)) &&
                    (h.next_frame == sq::kNullFrame ||
                     WriteLink(h.next_frame, sq::kPrevFrameOffset, h.prev_frame));
    if (unlinked) {
      if (header_.free_frame == cur) header_.free_frame = h.next_frame;
      if (header_.last_free_frame == cur) header_.last_free_frame = h.prev_frame;
      *at = cur;
      *frame_length = h.frame_length;
      return BaseStatus::Ok();
    }
    Note("msgbase.squish.free.broken", sqd_name_, cur,
         "free frame cannot be taken out of its chain");
  }
  uint32_t end = header_.end_frame;
  if (int64_t{end} < sqd_size_) end = static_cast<uint32_t>(std::max<int64_t>(end, sqd_size_));
  if (int64_t{end} + sq::kFrameHeaderSize + length > 0xFFFFFFFFLL)
    return BaseStatus::Error(sqd_name_, -1, "the base is full (4 GB)");
  *at = end;
  *frame_length = length;
  header_.end_frame = end + static_cast<uint32_t>(sq::kFrameHeaderSize) + length;
  return BaseStatus::Ok();
}

void SquishBase::FreeFrame(uint32_t at, const sq::FrameHeader& h) {
  // Out of the message chain.
  if (h.prev_frame != sq::kNullFrame) WriteLink(h.prev_frame, sq::kNextFrameOffset, h.next_frame);
  if (h.next_frame != sq::kNullFrame) WriteLink(h.next_frame, sq::kPrevFrameOffset, h.prev_frame);
  if (header_.begin_frame == at) header_.begin_frame = h.next_frame;
  if (header_.last_frame == at) header_.last_frame = h.prev_frame;
  // Onto the end of the free chain, when its last frame is what it claims to be.
  sq::FrameHeader f = h;
  f.frame_type = sq::kFrameFree;
  f.msg_length = f.clen = 0;
  f.next_frame = sq::kNullFrame;
  f.prev_frame = sq::kNullFrame;
  uint32_t last = header_.last_free_frame;
  sq::FrameHeader lh;
  bool link = last != sq::kNullFrame && ReadFrame(last, &lh).ok &&
              lh.frame_type == sq::kFrameFree && lh.next_frame == sq::kNullFrame;
  if (last != sq::kNullFrame && !link) {
    // An orphan free frame only costs room; the chain is not made worse.
    Note("msgbase.squish.free.broken", sqd_name_, last, "broken free chain");
    WriteFrameHeader(at, f);
    return;
  }
  if (link) f.prev_frame = last;
  if (!WriteFrameHeader(at, f)) return;
  if (link) {
    WriteLink(last, sq::kNextFrameOffset, at);
  } else {
    header_.free_frame = at;
  }
  header_.last_free_frame = at;
}

BaseStatus SquishBase::RemoveAt(size_t pos) {
  uint32_t at = index_[pos].offset;
  index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(pos));
  BaseStatus s = WriteIndexFrom(pos);
  if (!s.ok) return s;
  // The high-water mark counts messages, which move down by one behind the deleted one.
  if (header_.high_water > pos) --header_.high_water;
  sq::FrameHeader h;
  if (ReadFrame(at, &h).ok && h.frame_type == sq::kFrameNormal) FreeFrame(at, h);
  return BaseStatus::Ok();
}

std::string SquishBase::EncodeFrame(const sq::FrameHeader& h, const sq::Xmsg& x,
                                    const std::string& ctrl, const std::string& text) {
  std::string bytes(sq::kFrameHeaderSize + sq::kXmsgSize, '\0');
  sq::EncodeFrameHeader(h, reinterpret_cast<uint8_t*>(bytes.data()));
  sq::EncodeXmsg(x, reinterpret_cast<uint8_t*>(bytes.data()) + sq::kFrameHeaderSize);
  bytes += ctrl;
  bytes += text;
  return bytes;
}

BaseStatus SquishBase::Append(const StoredMessage& message, uint32_t* number) {
  if (batch_failed_)
    return BaseStatus::Error(sqd_name_, -1, "not written: an earlier write of this batch failed");
  bool gather = gather_ && !sync_;
  if (gather && held_ && header_.free_frame == sq::kNullFrame && header_.max_msg == 0) {
    sq::Xmsg x;
    std::string ctrl, text;
    StoredToSquish(message, Now(), &x, &ctrl, &text);
    x.umsgid = header_.uid;
    x.attr |= sq::kAttrUmsgid;
    BaseStatus s = AppendGathered(x, ctrl, text);
    if (s.ok) *number = x.umsgid;
    return s;
  }
  BaseStatus s = BeginWrite();
  if (!s.ok) return s;
  if (gather && !held_) {
    // The lock stays from here to Flush; the message is gathered when it can be.
    held_ = true;
    if (header_.free_frame == sq::kNullFrame && header_.max_msg == 0)
      return Append(message, number);
  }
  // The oldest after the kept ones make room while the base is full.
  while (s.ok && header_.max_msg != 0 && index_.size() >= header_.max_msg &&
         index_.size() > header_.skip_msg)
    s = RemoveAt(header_.skip_msg);
  sq::Xmsg x;
  std::string ctrl, text;
  StoredToSquish(message, Now(), &x, &ctrl, &text);
  x.umsgid = header_.uid;
  x.attr |= sq::kAttrUmsgid;
  uint32_t length = static_cast<uint32_t>(sq::kXmsgSize + ctrl.size() + text.size());
  uint32_t at = 0, frame_length = 0;
  if (s.ok) s = NewFrame(length, &at, &frame_length);
  sq::FrameHeader last;
  uint32_t prev = header_.last_frame;
  if (s.ok && prev != sq::kNullFrame) {
    s = ReadFrame(prev, &last);
    if (s.ok && (last.frame_type != sq::kFrameNormal || last.next_frame != sq::kNullFrame))
      s = BaseStatus::Error(sqd_name_, prev, "the last frame of the chain is not the last");
  }
  if (s.ok) {
    // The whole frame first; then the link to it, the index record (the commit point) and the
    // header.
    sq::FrameHeader h;
    h.prev_frame = prev;
    h.next_frame = sq::kNullFrame;
    h.frame_length = frame_length;
    h.msg_length = length;
    h.clen = static_cast<uint32_t>(ctrl.size());
    std::string bytes = EncodeFrame(h, x, ctrl, text);
    bytes.resize(sq::kFrameHeaderSize + frame_length, '\0');
    if (!WriteAt(sqd_.get(), bytes, at)) {
      s = SysError(sqd_name_, "cannot write");
    } else {
      window_.Patch(at, bytes);
      sqd_size_ = std::max<int64_t>(sqd_size_, int64_t{at} + static_cast<int64_t>(bytes.size()));
      if (sync_ && fdatasync(sqd_.get()) != 0) s = SysError(sqd_name_, "cannot sync");
    }
    if (s.ok && prev != sq::kNullFrame && !WriteLink(prev, sq::kNextFrameOffset, at))
      s = SysError(sqd_name_, "cannot write");
    if (s.ok) {
      uint32_t hash = sq::NameHash(x.to) | ((x.attr & sq::kAttrRead) ? sq::kIndexMsgRead : 0);
      index_.push_back({at, x.umsgid, hash});
      s = WriteIndexFrom(index_.size() - 1);
      if (!s.ok) index_.pop_back();
    }
    if (s.ok) {
      if (header_.begin_frame == sq::kNullFrame) header_.begin_frame = at;
      header_.last_frame = at;
      ++header_.uid;
      s = WriteHeader();
      if (s.ok) *number = x.umsgid;
    } else {
      loaded_ = false;  // read everything again at the next use
    }
  } else {
    loaded_ = false;
  }
  Unlock();
  return s;
}

BaseStatus SquishBase::AppendGathered(const sq::Xmsg& x, const std::string& ctrl,
                                      const std::string& text) {
  uint32_t length = static_cast<uint32_t>(sq::kXmsgSize + ctrl.size() + text.size());
  uint32_t at = std::max<uint32_t>(header_.end_frame, static_cast<uint32_t>(sqd_size_));
  if (gathered_.empty()) {
    at = static_cast<uint32_t>(std::max<int64_t>(header_.end_frame, sqd_size_));
    gathered_at_ = at;
    gathered_from_ = index_.size();
    gathered_header_ = header_;
    gathered_link_ = header_.last_frame;
    if (gathered_link_ != sq::kNullFrame) {
      sq::FrameHeader last;
      BaseStatus s = ReadFrame(gathered_link_, &last);
      if (s.ok && (last.frame_type != sq::kFrameNormal || last.next_frame != sq::kNullFrame))
        s = BaseStatus::Error(sqd_name_, gathered_link_,
                              "the last frame of the chain is not the last");
      if (!s.ok) return s;
    }
  } else {
    at = gathered_at_ + static_cast<uint32_t>(gathered_.size());
  }
  if (int64_t{at} + int64_t{sq::kFrameHeaderSize} + length > 0xFFFFFFFFLL)
    return BaseStatus::Error(sqd_name_, -1, "the base is full (4 GB)");
  uint32_t prev = header_.last_frame;
  if (prev >= gathered_at_ && !gathered_.empty()) {
    // The previous frame is gathered too: its next link is set in memory.
    uint8_t* p = reinterpret_cast<uint8_t*>(gathered_.data()) + (prev - gathered_at_);
    PutU32(p + sq::kNextFrameOffset, at);
  }
  sq::FrameHeader h;
  h.prev_frame = prev;
  h.next_frame = sq::kNullFrame;
  h.frame_length = length;
  h.msg_length = length;
  h.clen = static_cast<uint32_t>(ctrl.size());
  if (gathered_.empty()) gathered_.reserve(kGatherLimit + kGatherLimit / 4);
  size_t start = gathered_.size();
  gathered_.resize(start + sq::kFrameHeaderSize + sq::kXmsgSize);
  sq::EncodeFrameHeader(h, reinterpret_cast<uint8_t*>(gathered_.data()) + start);
  sq::EncodeXmsg(x, reinterpret_cast<uint8_t*>(gathered_.data()) + start + sq::kFrameHeaderSize);
  gathered_ += ctrl;
  gathered_ += text;
  uint32_t hash = sq::NameHash(x.to) | ((x.attr & sq::kAttrRead) ? sq::kIndexMsgRead : 0);
  index_.push_back({at, x.umsgid, hash});
  if (header_.begin_frame == sq::kNullFrame) header_.begin_frame = at;
  header_.last_frame = at;
  header_.end_frame = at + static_cast<uint32_t>(sq::kFrameHeaderSize) + length;
  ++header_.uid;
  if (gathered_.size() >= kGatherLimit) return WriteGathered();
  return BaseStatus::Ok();
}

BaseStatus SquishBase::WriteGathered() {
  BaseStatus s = BaseStatus::Ok();
  if (!WriteAt(sqd_.get(), gathered_, gathered_at_)) {
    s = SysError(sqd_name_, "cannot write");
  } else {
    window_.Patch(gathered_at_, gathered_);
    if (gathered_link_ != sq::kNullFrame &&
        !WriteLink(gathered_link_, sq::kNextFrameOffset, gathered_at_))
      s = SysError(sqd_name_, "cannot write");
  }
  if (s.ok) s = WriteIndexFrom(gathered_from_);
  if (s.ok) s = WriteHeader();
  if (s.ok) {
    sqd_size_ = std::max<int64_t>(sqd_size_,
                                  int64_t{gathered_at_} + static_cast<int64_t>(gathered_.size()));
    sync_file_range(sqd_.get(), gathered_at_, static_cast<off_t>(gathered_.size()),
                    SYNC_FILE_RANGE_WRITE);
  } else {
    // The index first: once it is cut, nothing refers to the frames.
    index_.resize(gathered_from_);
    if (ftruncate(sqi_.get(), static_cast<off_t>(gathered_from_ * sq::kIndexRecordSize)) != 0)
      errno = 0;
    if (gathered_link_ != sq::kNullFrame)
      WriteLink(gathered_link_, sq::kNextFrameOffset, sq::kNullFrame);
    if (ftruncate(sqd_.get(), gathered_at_) != 0) errno = 0;
    header_ = gathered_header_;
    if (!WriteHeader().ok) errno = 0;
    window_.Drop();
    loaded_ = false;
    batch_failed_ = true;
    if (gather_error_.ok) gather_error_ = s;
  }
  gathered_.clear();
  return s;
}

// A message that still fits its frame is rewritten in place; a longer one gets a new frame in
// the old one's place in the chain, and the old frame goes onto the free chain.
BaseStatus SquishBase::Update(const StoredMessage& message) {
  BaseStatus s = BeginWrite();
  if (!s.ok) return s;
  int64_t pos = Find(message.number);
  if (pos < 0) {
    Unlock();
    return BaseStatus::Missing(sqd_name_);
  }
  size_t p = static_cast<size_t>(pos);
  uint32_t at = index_[p].offset;
  sq::FrameHeader old;
  sq::Xmsg x;
  std::string ctrl, text;
  s = ReadFrame(at, &old);
  if (s.ok) s = Body(at, old, &x, &ctrl, &text);
  if (!s.ok) {
    Unlock();
    return s;
  }
  sq::DosStamp arrived = x.arrived;
  StoredToSquish(message, Now(), &x, &ctrl, &text);
  x.arrived = arrived;  // a change is no arrival
  x.umsgid = message.number;
  x.attr |= sq::kAttrUmsgid;
  uint32_t length = static_cast<uint32_t>(sq::kXmsgSize + ctrl.size() + text.size());
  uint32_t hash = sq::NameHash(x.to) | ((x.attr & sq::kAttrRead) ? sq::kIndexMsgRead : 0);
  if (length <= old.frame_length) {
    sq::FrameHeader h = old;
    h.msg_length = length;
    h.clen = static_cast<uint32_t>(ctrl.size());
    std::string bytes = EncodeFrame(h, x, ctrl, text);
    if (!WriteAt(sqd_.get(), std::string_view(bytes).substr(sq::kFrameHeaderSize),
                 int64_t{at} + int64_t{sq::kFrameHeaderSize}) ||
        !WriteFrameHeader(at, h)) {
      s = SysError(sqd_name_, "cannot write");
    } else {
      window_.Patch(at, bytes);
      if (index_[p].hash != hash) {
        index_[p].hash = hash;
        s = WriteIndexRecord(p);
      }
    }
    Unlock();
    return s;
  }
  uint32_t new_at = 0, frame_length = 0;
  s = NewFrame(length, &new_at, &frame_length);
  if (s.ok) {
    sq::FrameHeader h;
    h.prev_frame = old.prev_frame;
    h.next_frame = old.next_frame;
    h.frame_length = frame_length;
    h.msg_length = length;
    h.clen = static_cast<uint32_t>(ctrl.size());
    std::string bytes = EncodeFrame(h, x, ctrl, text);
    bytes.resize(sq::kFrameHeaderSize + frame_length, '\0');
    if (!WriteAt(sqd_.get(), bytes, new_at)) {
      s = SysError(sqd_name_, "cannot write");
    } else {
      window_.Patch(new_at, bytes);
      sqd_size_ =
          std::max<int64_t>(sqd_size_, int64_t{new_at} + static_cast<int64_t>(bytes.size()));
      if (sync_ && fdatasync(sqd_.get()) != 0) s = SysError(sqd_name_, "cannot sync");
    }
    if (s.ok) {
      index_[p] = {new_at, message.number, hash};
      s = WriteIndexRecord(p);
    }
    if (s.ok) {
      // The chain goes through the new frame; the old one, unlinked, joins the free chain.
      if (old.prev_frame != sq::kNullFrame) WriteLink(old.prev_frame, sq::kNextFrameOffset, new_at);
      if (old.next_frame != sq::kNullFrame) WriteLink(old.next_frame, sq::kPrevFrameOffset, new_at);
      if (header_.begin_frame == at) header_.begin_frame = new_at;
      if (header_.last_frame == at) header_.last_frame = new_at;
      sq::FrameHeader detached = old;
      detached.prev_frame = detached.next_frame = sq::kNullFrame;
      FreeFrame(at, detached);
      s = WriteHeader();
    }
  }
  if (!s.ok) loaded_ = false;
  Unlock();
  return s;
}

BaseStatus SquishBase::Delete(uint32_t number) {
  BaseStatus s = BeginWrite();
  if (!s.ok) return s;
  int64_t pos = Find(number);
  if (pos < 0) {
    Unlock();
    return BaseStatus::Missing(sqd_name_);
  }
  s = RemoveAt(static_cast<size_t>(pos));
  if (s.ok) s = WriteHeader();
  if (!s.ok) loaded_ = false;
  Unlock();
  return s;
}

UpkeepStatus SquishBase::Purge(const PurgeRule& rule, const DamageReport& damage,
                               PurgeCounts* counts, int wait_ms) {
  BaseStatus s = Lock(wait_ms);
  if (!s.ok) return UpkeepStatus{s, s.reason == "locked by another program"};
  window_.Drop();
  s = Load();
  if (s.ok && !damage_.empty())
    s = BaseStatus::Error(sqd_name_, -1, "not purged, the base is damaged: " + damage_);
  if (!s.ok) {
    Unlock();
    return UpkeepStatus{s, false};
  }
  size_t beyond_max =
      rule.keep_max > 0 && index_.size() > rule.keep_max ? index_.size() - rule.keep_max : 0;
  std::vector<sq::IndexRecord> kept;
  std::vector<uint32_t> removed;  // frame offsets
  size_t first_removed = index_.size();
  uint32_t below_high_water = 0;
  kept.reserve(index_.size());
  for (size_t i = 0; i < index_.size(); ++i) {
    const sq::IndexRecord& r = index_[i];
    auto keep = [&] { kept.push_back(r); };
    sq::FrameHeader h;
    sq::Xmsg& x = read_xmsg_;
    BaseStatus rs = ReadFrame(r.offset, &h, true);
    if (rs.ok) rs = Body(r.offset, h, &x, &read_ctrl_, &read_text_);
    if (!rs.ok) {
      ++counts->damaged;
      if (damage) damage(r.umsgid, rs);
      keep();
      continue;
    }
    if (r.umsgid > rule.scanned_up_to) {
      ++counts->unscanned;
      ++counts->kept;
      keep();
      continue;
    }
    if ((x.attr & kAttrLocal) != 0 && (x.attr & kAttrSent) == 0) {
      ++counts->unsent;
      ++counts->kept;
      keep();
      continue;
    }
    // Arrived: the date this node stored it; written: the message's own date.
    int64_t date = sq::DosToSeconds(x.arrived);
    if (rule.by_written || date == 0) {
      uint32_t written = 0;
      date = DateTextToSecondsOf(x, &written) ? written : sq::DosToSeconds(x.written);
    }
    bool too_old = rule.older_than > 0 && date < rule.older_than;
    if (i >= beyond_max && !too_old) {
      ++counts->kept;
      keep();
      continue;
    }
    removed.push_back(r.offset);
    first_removed = std::min(first_removed, i);
    if (i < header_.high_water) ++below_high_water;
    ++counts->removed;
  }
  if (!removed.empty()) {
    index_ = std::move(kept);
    s = WriteIndexFrom(first_removed);
    if (s.ok) {
      header_.high_water -= std::min(header_.high_water, below_high_water);
      for (uint32_t at : removed) {
        sq::FrameHeader h;
        if (ReadFrame(at, &h).ok && h.frame_type == sq::kFrameNormal) FreeFrame(at, h);
      }
      s = WriteHeader();
    }
    if (!s.ok) loaded_ = false;
  }
  Unlock();
  return UpkeepStatus{s, false};
}

}  // namespace

UpkeepStatus PurgeSquish(const std::string& path, const PurgeRule& rule, const DamageReport& damage,
                         PurgeCounts* counts) {
  SquishBase base(path);
  BaseStatus s = base.Open();
  if (!s.ok) return UpkeepStatus{s, false};
  return base.Purge(rule, damage, counts, 2000);
}

std::unique_ptr<MessageBase> OpenSquishBase(const std::string& path, BaseStatus* status) {
  auto base = std::make_unique<SquishBase>(path);
  BaseStatus s = base->Open();
  if (status != nullptr) *status = s;
  if (!s.ok) return nullptr;
  return base;
}

}  // namespace tv::kernel
