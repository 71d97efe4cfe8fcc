#include "kernel/msgbase/jam_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "kernel/log.h"
#include "kernel/msgbase/base_files.h"
#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/file_window.h"
#include "kernel/msgbase/fts_jam_text.h"
#include "kernel/msgbase/jam_format.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

constexpr int kLockWaitMs = 10000;
constexpr int kLockStepMs = 1;  // an editor that writes one message after another leaves short gaps

using base_files::Exists;
using base_files::FileSize;
using base_files::Now;
using base_files::PickName;

class JamBase : public MessageBase {
 public:
  explicit JamBase(std::string path) : path_(std::move(path)) {}

  BaseStatus Open();

  std::vector<uint32_t> Numbers() override;
  std::vector<uint32_t> NumbersAfter(uint32_t after) override;
  uint32_t HighestNumber() override;
  BaseStatus Read(uint32_t number, StoredMessage* out) override;
  BaseStatus Update(const StoredMessage& message) override;
  BaseStatus Delete(uint32_t number) override;
  BaseStatus Append(const StoredMessage& message, uint32_t* number) override;
  ReplyFields ReplyFieldsKept() const override { return ReplyFields::kChain; }
  BaseStatus ReadThread(uint32_t number, ThreadIds* out) override;
  BaseStatus WriteReplyLinks(uint32_t number, const ReplyLinks& links) override;
  // Without syncs the base is in batch mode: the lock taken by the first write is held until
  // Flush, so a batch of appends neither re-takes the lock nor re-reads what it wrote itself.
  void SetSyncWrites(bool on) override {
    if (on && !sync_) {
      // The batch ends here; a failure of it is kept for the next Flush to answer.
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
    for (const files::UniqueFd* fd : {&jdt_, &jhr_, &jdx_})
      if (fd->valid() && fsync(fd->get()) != 0 && s.ok) s = SysError(jhr_name_, "cannot sync");
    EndBatch();
    return s;
  }
  BaseStatus FlushLater(std::function<BaseStatus()>* sync) override {
    Settle();
    BaseStatus s = gather_error_;
    gather_error_ = BaseStatus::Ok();
    // Copies of the descriptors, so that the syncs do not depend on this object.
    auto fds = std::make_shared<std::vector<files::UniqueFd>>();
    for (const files::UniqueFd* fd : {&jdt_, &jhr_, &jdx_}) {
      if (!fd->valid()) continue;
      fds->emplace_back(fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
      if (!fds->back().valid() && s.ok) s = SysError(jhr_name_, "cannot sync");
    }
    *sync = [fds, name = jhr_name_] {
      for (const files::UniqueFd& fd : *fds) {
        if (fd.valid() && fsync(fd.get()) != 0)
          return BaseStatus::Error(
              name, -1, "cannot sync: " + std::error_code(errno, std::system_category()).message());
      }
      return BaseStatus::Ok();
    };
    EndBatch();
    return s;
  }
  // A batch still open is written out here; nobody is left to answer its failure to, so it is
  // logged.
  ~JamBase() override {
    if (!held_) return;
    try {
      BaseStatus s = Flush();
      if (!s.ok) LogWrite("scan.base.flush.failed", {s.file, s.reason});
    } catch (...) {
      // A destructor must not throw; the log itself failed.
    }
  }

 private:
  bool Sync() { return !sync_ || (fdatasync(jdt_.get()) == 0 && fdatasync(jhr_.get()) == 0); }
  // The header of `number` with its offset, checked against the files; missing for a deleted one.
  BaseStatus LoadHeader(uint32_t number, jam::MsgHeader* h, int64_t* offset, std::string* subs);
  BaseStatus RefreshFixed();
  BaseStatus WriteFixed();
  // The header with its subfields and the index record of a message whose text goes at the end
  // of the text file and whose header at the end of the header file (offset, text length and
  // subfield length of *h are set here); an error when the base would pass 4 GB.
  // With keep_text the text is not written and *h keeps the offset and length it has.
  BaseStatus EncodeMessage(const JamContent& c, jam::MsgHeader* h, std::string* header,
                           std::string* rec, bool keep_text = false);
  BaseStatus WriteMessage(const JamContent& c, jam::MsgHeader* h, int64_t rec_at,
                          size_t* header_size, bool keep_text = false);
  // Appends gathered in memory (batch mode with SetGatherAppends): the bytes for the ends of the
  // three files. The sizes already count them, so they go at the sizes less their own length.
  struct Gathered {
    std::string jdt, jhr, jdx;
  };
  // Where the files ended when the batch's first message was gathered: a failed write takes the
  // base back there, so that a batch is in the base whole or not at all.
  struct BatchStart {
    bool open = false;
    int64_t jdt = 0, jhr = 0, jdx = 0;
    jam::FixedHeader fixed;
  };
  // The end of a batch (Flush): the held lock is released and the next batch starts afresh.
  void EndBatch() {
    batch_ = BatchStart{};
    batch_failed_ = false;
    if (held_) {
      held_ = false;
      fresh_ = false;
      Unlock();
    }
  }
  static constexpr size_t kGatherLimit = 1u << 20;
  BaseStatus GatherMessage(const JamContent& c, jam::MsgHeader* h);
  // Writes what was gathered: text, headers, then the index records (the commit point), then the
  // fixed header. On failure every file is cut back to the start of the batch, and the rest of
  // the batch is refused.
  BaseStatus WriteGathered();
  // Gathered appends reach the files before the base is used otherwise; a failure is kept for
  // the next Flush.
  void Settle() {
    if (!gathered_.jdx.empty()) WriteGathered();
  }
  BaseStatus Lock();
  void Unlock();
  bool TryLock(short type);
  // Batch mode without gathering (scan, export) holds the lock for a few milliseconds at a time:
  // after a write that ends such a stretch it is released, and the next write takes it again and
  // reads sizes and fixed header afresh. An editor waits at most about that long.
  void ShareLock() {
    if (!held_ || gather_ || std::chrono::steady_clock::now() - held_since_ < kShareAfter) return;
    held_ = false;
    fresh_ = false;
    DropWindows();
    Unlock();
  }
  static constexpr std::chrono::milliseconds kShareAfter{5};
  // Writes at `offset` of one of the three files and patches that file's window.
  bool Put(const files::UniqueFd& fd, ReadWindow* window, std::string_view bytes, int64_t offset) {
    if (!WriteAt(fd.get(), bytes, offset)) return false;
    window->Patch(offset, bytes);
    return true;
  }
  bool PutJhr(std::string_view b, int64_t at) { return Put(jhr_, &jhr_window_, b, at); }
  bool PutJdt(std::string_view b, int64_t at) { return Put(jdt_, &jdt_window_, b, at); }
  bool PutJdx(std::string_view b, int64_t at) { return Put(jdx_, &jdx_window_, b, at); }
  // Before a write: under a lock held for a batch, what this base last wrote is still what the
  // files hold; otherwise sizes, fixed header and windows are read afresh.
  BaseStatus Refresh() {
    if (held_ && fresh_) return BaseStatus::Ok();
    DropWindows();
    RefreshSizes();
    BaseStatus s = RefreshFixed();
    // A count above the number of index records cannot be right (a writer that wrote back a count
    // it read before another one's messages, a damaged header): the live records are counted.
    if (s.ok && fixed_.active_msgs > IndexCount())
      fixed_.active_msgs = static_cast<uint32_t>(NumbersAfter(0).size());
    return s;
  }
  // After a write: in a batch the sizes are known without asking (the lock keeps others out).
  void Wrote(bool ok, int64_t text_added, int64_t header_added) {
    if (ok && held_) {
      jdt_size_ += text_added;
      jhr_size_ += header_added;
      fresh_ = true;
    } else {
      RefreshSizes();
      fresh_ = false;
    }
    if (!ok || !held_) DropWindows();
    ShareLock();
  }
  // The write lock; refused (with the reason) for a base whose structure failed to read.
  BaseStatus LockForWrite();
  // After a failed append: the files are cut back to the ends readers know. Until the index record
  // is written nothing refers to the appended bytes, so a cut that fails leaves only dead bytes.
  void CutBack() {
    if (ftruncate(jdt_.get(), jdt_size_) != 0) errno = 0;
    if (ftruncate(jhr_.get(), jhr_size_) != 0) errno = 0;
  }
  BaseStatus Damaged(const std::string& file, int64_t offset, const std::string& reason) {
    return BaseStatus::Error(file, offset, reason);
  }
  BaseStatus SysError(const std::string& file, const char* what) {
    return BaseStatus::Error(file, -1, std::string(what) + ": " + std::strerror(errno));
  }
  uint32_t IndexCount() const { return static_cast<uint32_t>(jdx_size_ / jam::kIndexRecordSize); }
  void RefreshSizes() {
    jhr_size_ = FileSize(jhr_.get());
    jdx_size_ = jdx_.valid() ? FileSize(jdx_.get()) : 0;
    jdt_size_ = jdt_.valid() ? FileSize(jdt_.get()) : 0;
  }

  std::string path_;
  std::string jhr_name_, jdt_name_, jdx_name_, jlr_name_;
  files::UniqueFd jhr_, jdt_, jdx_;
  int64_t jhr_size_ = 0, jdt_size_ = 0, jdx_size_ = 0;
  jam::FixedHeader fixed_;
  ReadWindow jhr_window_, jdx_window_, jdt_window_;
  void DropWindows() {
    jhr_window_.Drop();
    jdx_window_.Drop();
    jdt_window_.Drop();
  }
  std::string read_subs_, read_text_;                        // Read's buffers
  JamContent append_content_;                                // Append's
  std::string subs_scratch_, header_scratch_, rec_scratch_;  // a message being encoded
  std::vector<jam::Subfield> read_fields_;
  std::string damage_;  // why the base takes no writes; "" when it does
  bool sync_ = true;
  bool gather_ = false;
  Gathered gathered_;
  BatchStart batch_;
  bool batch_failed_ = false;
  BaseStatus gather_error_ = BaseStatus::Ok();
  bool held_ = false;  // batch mode: the lock is held until Flush (or ShareLock)
  std::chrono::steady_clock::time_point held_since_;
  bool ofd_locks_ = true;  // the kernel takes open-file-description locks
  bool fresh_ = false;     // batch mode: sizes and fixed header are what this base last wrote
};

BaseStatus JamBase::Open() {
  // A pack killed between its renames is finished (or undone) before anything reads the files.
  std::string pack_error;
  if (!FinishJamPack(path_, &pack_error)) return BaseStatus::Error(path_, -1, pack_error);
  jhr_name_ = PickName(path_, ".jhr", ".JHR");
  jdt_name_ = PickName(path_, ".jdt", ".JDT");
  jdx_name_ = PickName(path_, ".jdx", ".JDX");
  jlr_name_ = PickName(path_, ".jlr", ".JLR");
  bool fresh = !Exists(jhr_name_);
  if (fresh) {
    // A new base: the three other files first, the header file last through a temporary name,
    // so that a .jhr on disk always means a complete base.
    for (const std::string* name : {&jdt_name_, &jdx_name_, &jlr_name_}) {
      files::UniqueFd fd(open(name->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      if (!fd.valid()) return SysError(*name, "cannot create");
    }
    jam::FixedHeader h;
    h.date_created = Now();
    std::string bytes = jam::EncodeFixedFields(h);
    bytes.resize(jam::kFixedHeaderSize, '\0');
    std::string temp = jhr_name_ + ".tmp";
    files::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return SysError(temp, "cannot create");
    if (!WriteAt(fd.get(), bytes, 0) || fsync(fd.get()) != 0) {
      unlink(temp.c_str());
      return SysError(temp, "cannot write");
    }
    fd.Reset();
    if (rename(temp.c_str(), jhr_name_.c_str()) != 0) {
      unlink(temp.c_str());
      return SysError(jhr_name_, "cannot create");
    }
  }
  jhr_ = files::UniqueFd(open(jhr_name_.c_str(), O_RDWR | O_CLOEXEC));
  if (!jhr_.valid()) return SysError(jhr_name_, "cannot open");
  jhr_size_ = FileSize(jhr_.get());
  BaseStatus s = RefreshFixed();
  if (!s.ok) return s;

  jdx_ = files::UniqueFd(open(jdx_name_.c_str(), O_RDWR | O_CLOEXEC));
  jdt_ = files::UniqueFd(open(jdt_name_.c_str(), O_RDWR | O_CLOEXEC));
  bool empty = jhr_size_ == static_cast<int64_t>(jam::kFixedHeaderSize);
  if (!jdx_.valid() && errno == ENOENT && empty)
    jdx_ = files::UniqueFd(open(jdx_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!jdx_.valid()) return SysError(jdx_name_, "cannot open");
  if (!jdt_.valid() && errno == ENOENT && empty)
    jdt_ = files::UniqueFd(open(jdt_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!jdt_.valid()) damage_ = jdt_name_ + " is missing";
  if (!Exists(jlr_name_)) {
    files::UniqueFd made(open(jlr_name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  RefreshSizes();
  if (jdx_size_ % jam::kIndexRecordSize != 0)
    damage_ = jdx_name_ + " ends with a partial record at " +
              std::to_string(jdx_size_ - jdx_size_ % jam::kIndexRecordSize);
  return BaseStatus::Ok();
}

BaseStatus JamBase::RefreshFixed() {
  char buf[jam::kFixedFieldsSize];
  if (jhr_size_ < static_cast<int64_t>(jam::kFixedHeaderSize))
    return Damaged(jhr_name_, jhr_size_, "shorter than the 1024-byte fixed header");
  if (!ReadAt(jhr_.get(), buf, sizeof buf, 0)) return SysError(jhr_name_, "cannot read");
  jam::DecodeFixedFields(std::string_view(buf, sizeof buf), &fixed_);
  if (fixed_.signature != jam::kSignature) return Damaged(jhr_name_, 0, "no JAM signature");
  return BaseStatus::Ok();
}

BaseStatus JamBase::WriteFixed() {
  if (!PutJhr(jam::EncodeFixedFields(fixed_), 0)) return SysError(jhr_name_, "cannot write");
  return BaseStatus::Ok();
}

// The lock belongs to the open file description of jhr_ (F_OFD_SETLK), not to the process: it
// conflicts with the classic fcntl locks other programs take on the same byte, and closing another
// descriptor of the file (a copy handed to the sync thread, a second view of the base opened and
// closed by the same run) cannot drop it. A kernel without such locks gets the classic one.
bool JamBase::TryLock(short type) {
  return base_files::TryByteLock(jhr_.get(), type, &ofd_locks_);
}

BaseStatus JamBase::Lock() {
  if (held_) return BaseStatus::Ok();
  for (int waited = 0;; waited += kLockStepMs) {
    if (TryLock(F_WRLCK)) {
      held_ = !sync_;
      if (held_) held_since_ = std::chrono::steady_clock::now();
      return BaseStatus::Ok();
    }
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      return SysError(jhr_name_, "cannot lock");
    if (waited >= kLockWaitMs) return BaseStatus::Error(jhr_name_, 0, "locked by another program");
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockStepMs));
  }
}

void JamBase::Unlock() {
  if (held_) return;
  if (!TryLock(F_UNLCK)) errno = 0;
}

BaseStatus JamBase::LockForWrite() {
  if (!damage_.empty()) return BaseStatus::Error(path_, -1, "not written: " + damage_);
  return Lock();
}

std::vector<uint32_t> JamBase::Numbers() {
  Settle();
  std::vector<uint32_t> out;
  for (uint32_t n : NumbersAfter(0)) {
    jam::MsgHeader h;
    int64_t offset;
    if (LoadHeader(n, &h, &offset, nullptr).ok) out.push_back(n);
  }
  return out;
}

std::vector<uint32_t> JamBase::NumbersAfter(uint32_t after) {
  Settle();
  RefreshSizes();
  std::vector<uint32_t> out;
  uint32_t count = IndexCount();
  uint32_t first = after < fixed_.base_msg_num ? 0 : after - fixed_.base_msg_num + 1;
  constexpr uint32_t kChunk = 4096;
  std::string buf;
  for (uint32_t i = first; i < count; i += kChunk) {
    uint32_t n = std::min(kChunk, count - i);
    buf.resize(n * jam::kIndexRecordSize);
    if (!ReadAt(jdx_.get(), buf.data(), buf.size(), int64_t{i} * jam::kIndexRecordSize)) break;
    for (uint32_t k = 0; k < n; ++k) {
      jam::IndexRecord r =
          jam::DecodeIndexRecord(reinterpret_cast<const uint8_t*>(buf.data()) + k * 8);
      if (r.header_offset != jam::kNoHeader) out.push_back(fixed_.base_msg_num + i + k);
    }
  }
  return out;
}

uint32_t JamBase::HighestNumber() {
  Settle();
  RefreshSizes();
  uint32_t count = IndexCount();
  return count == 0 ? 0 : fixed_.base_msg_num + count - 1;
}

BaseStatus JamBase::LoadHeader(uint32_t number, jam::MsgHeader* h, int64_t* offset,
                               std::string* subs) {
  if (number < fixed_.base_msg_num) return BaseStatus::Missing(jhr_name_);
  uint64_t index = number - fixed_.base_msg_num;
  if (index >= IndexCount()) {
    RefreshSizes();
    if (index >= IndexCount()) return BaseStatus::Missing(jhr_name_);
  }
  uint8_t rec[jam::kIndexRecordSize];
  int64_t rec_at = static_cast<int64_t>(index * jam::kIndexRecordSize);
  if (!jdx_window_.Read(jdx_.get(), rec, sizeof rec, rec_at))
    return SysError(jdx_name_, "cannot read");
  jam::IndexRecord r = jam::DecodeIndexRecord(rec);
  if (r.header_offset == jam::kNoHeader) return BaseStatus::Missing(jhr_name_);
  *offset = r.header_offset;
  if (*offset + static_cast<int64_t>(jam::kMsgHeaderSize) > jhr_size_) RefreshSizes();
  if (*offset < static_cast<int64_t>(jam::kFixedHeaderSize) ||
      *offset + static_cast<int64_t>(jam::kMsgHeaderSize) > jhr_size_)
    return Damaged(jdx_name_, rec_at, "index entry points to no header");
  char buf[jam::kMsgHeaderSize];
  if (!jhr_window_.Read(jhr_.get(), buf, sizeof buf, *offset))
    return SysError(jhr_name_, "cannot read");
  jam::DecodeMsgHeader(std::string_view(buf, sizeof buf), h);
  if (h->signature != jam::kSignature || h->revision != jam::kRevision)
    return Damaged(jhr_name_, *offset, "no message header signature");
  if ((h->attribute & jam::kAttrDeleted) != 0) return BaseStatus::Missing(jhr_name_);
  if (h->message_number != number)
    return Damaged(jhr_name_, *offset + 48,
                   "header of message " + std::to_string(h->message_number) + " indexed as " +
                       std::to_string(number));
  int64_t sub_at = *offset + static_cast<int64_t>(jam::kMsgHeaderSize);
  if (h->subfield_len > jhr_size_ - sub_at)
    return Damaged(jhr_name_, *offset + 8, "subfields run past the end of the file");
  if (subs != nullptr) {
    subs->resize(h->subfield_len);
    if (!subs->empty() && !jhr_window_.Read(jhr_.get(), subs->data(), subs->size(), sub_at))
      return SysError(jhr_name_, "cannot read");
  }
  return BaseStatus::Ok();
}

BaseStatus JamBase::Read(uint32_t number, StoredMessage* out) {
  Settle();
  jam::MsgHeader h;
  int64_t offset = 0;
  // The buffers live on from message to message: a scan reads without allocating them anew.
  std::string& subs = read_subs_;
  std::vector<jam::Subfield>& fields = read_fields_;
  std::string& text = read_text_;
  fields.clear();
  text.clear();
  BaseStatus s = LoadHeader(number, &h, &offset, &subs);
  if (!s.ok) return s;
  size_t bad = 0;
  if (!jam::DecodeSubfields(subs, &fields, &bad))
    return Damaged(jhr_name_, offset + static_cast<int64_t>(jam::kMsgHeaderSize + bad),
                   "subfield length beyond its header");
  if (h.txt_len > 0) {
    if (!jdt_.valid()) return Damaged(jdt_name_, -1, "the text file is missing");
    if (int64_t{h.offset} + h.txt_len > jdt_size_) RefreshSizes();
    if (int64_t{h.offset} + h.txt_len > jdt_size_)
      return Damaged(jdt_name_, h.offset, "text runs past the end of the file");
    text.resize(h.txt_len);
    if (!jdt_window_.Read(jdt_.get(), text.data(), text.size(), h.offset))
      return SysError(jdt_name_, "cannot read");
  }
  // Everything is set anew; the line strings already in *out are reused for their room.
  std::vector<std::string> lines = std::move(out->lines);
  *out = StoredMessage{};
  out->lines = std::move(lines);
  JamToStored(fields, text, h.attribute, out);
  out->number = number;
  out->date_text = SecondsToDateText(h.date_written);
  return BaseStatus::Ok();
}

BaseStatus JamBase::ReadThread(uint32_t number, ThreadIds* out) {
  Settle();
  jam::MsgHeader h;
  int64_t offset = 0;
  BaseStatus s = LoadHeader(number, &h, &offset, &read_subs_);
  if (!s.ok) return s;
  size_t bad = 0;
  read_fields_.clear();
  if (!jam::DecodeSubfields(read_subs_, &read_fields_, &bad))
    return Damaged(jhr_name_, offset + static_cast<int64_t>(jam::kMsgHeaderSize + bad),
                   "subfield length beyond its header");
  out->msgid.clear();
  out->reply.clear();
  for (const jam::Subfield& f : read_fields_) {
    std::string* into = f.lo_id == jam::kSfMsgId     ? &out->msgid
                        : f.lo_id == jam::kSfReplyId ? &out->reply
                                                     : nullptr;
    if (into == nullptr || !into->empty()) continue;
    std::string_view v = f.data;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    *into = std::string(v);
  }
  out->links = {h.reply_to, h.reply_1st, h.reply_next, {}};
  return BaseStatus::Ok();
}

// The three words are written where the header is, under the lock, as any change that keeps a
// header's size; ModCounter tells readers that the base changed.
BaseStatus JamBase::WriteReplyLinks(uint32_t number, const ReplyLinks& links) {
  Settle();
  BaseStatus s = LockForWrite();
  if (!s.ok) return s;
  s = Refresh();
  jam::MsgHeader h;
  int64_t at = 0;
  if (s.ok) s = LoadHeader(number, &h, &at, nullptr);
  if (s.ok && ReplyLinks{h.reply_to, h.reply_1st, h.reply_next, {}} != links) {
    uint8_t words[12];
    jam::PutU32(words, links.reply_to);
    jam::PutU32(words + 4, links.first_reply);
    jam::PutU32(words + 8, links.next_reply);
    if (!PutJhr(std::string_view(reinterpret_cast<char*>(words), sizeof words),
                at + jam::kReplyToOffset)) {
      s = SysError(jhr_name_, "cannot write");
    } else {
      ++fixed_.mod_counter;
      s = WriteFixed();
    }
  }
  Wrote(s.ok, 0, 0);
  Unlock();
  return s;
}

BaseStatus JamBase::EncodeMessage(const JamContent& c, jam::MsgHeader* h, std::string* header,
                                  std::string* rec, bool keep_text) {
  if (!keep_text) {
    h->offset = c.text.empty() ? 0 : static_cast<uint32_t>(jdt_size_);
    h->txt_len = static_cast<uint32_t>(c.text.size());
  }
  std::string& subs = subs_scratch_;
  subs.clear();
  jam::EncodeSubfields(c.subfields, &subs);
  h->subfield_len = static_cast<uint32_t>(subs.size());
  header->clear();
  jam::EncodeMsgHeader(*h, header);
  *header += subs;
  rec->clear();
  jam::EncodeIndexRecord({c.receiver_crc, static_cast<uint32_t>(jhr_size_)}, rec);
  if (jdt_size_ + static_cast<int64_t>(c.text.size()) > 0xFFFFFFFFLL ||
      jhr_size_ + static_cast<int64_t>(header->size()) > 0xFFFFFFFFLL)
    return BaseStatus::Error(path_, -1, "the base is full (4 GB)");
  return BaseStatus::Ok();
}

// Writes a message's text, then its header, then its index record at rec_at, which is the commit
// point: until it is written nothing refers to the new bytes. *header_size gets the size of the
// header with its subfields.
BaseStatus JamBase::WriteMessage(const JamContent& c, jam::MsgHeader* h, int64_t rec_at,
                                 size_t* header_size, bool keep_text) {
  std::string header, rec;
  BaseStatus s = EncodeMessage(c, h, &header, &rec, keep_text);
  if (!s.ok) return s;
  *header_size = header.size();
  if (!c.text.empty() && !PutJdt(c.text, jdt_size_)) return SysError(jdt_name_, "cannot write");
  if (!PutJhr(header, jhr_size_)) return SysError(jhr_name_, "cannot write");
  if (!Sync()) return SysError(jhr_name_, "cannot sync");
  if (!PutJdx(rec, rec_at)) return SysError(jdx_name_, "cannot write");
  return BaseStatus::Ok();
}

BaseStatus JamBase::GatherMessage(const JamContent& c, jam::MsgHeader* h) {
  if (batch_failed_)
    return BaseStatus::Error(path_, -1, "not written: an earlier write of this batch failed");
  if (!batch_.open) batch_ = BatchStart{true, jdt_size_, jhr_size_, jdx_size_, fixed_};
  std::string& header = header_scratch_;
  std::string& rec = rec_scratch_;
  BaseStatus s = EncodeMessage(c, h, &header, &rec);
  if (!s.ok) return s;
  if (gathered_.jdx.empty()) {
    // The buffers keep their capacity from batch to batch.
    gathered_.jdt.reserve(kGatherLimit + kGatherLimit / 4);
    gathered_.jhr.reserve(kGatherLimit / 4);
    gathered_.jdx.reserve(kGatherLimit / 16);
  }
  gathered_.jdt += c.text;
  gathered_.jhr += header;
  gathered_.jdx += rec;
  jdt_size_ += static_cast<int64_t>(c.text.size());
  jhr_size_ += static_cast<int64_t>(header.size());
  jdx_size_ += static_cast<int64_t>(rec.size());
  ++fixed_.active_msgs;
  ++fixed_.mod_counter;
  fresh_ = true;
  if (gathered_.jdt.size() + gathered_.jhr.size() >= kGatherLimit) return WriteGathered();
  return BaseStatus::Ok();
}

BaseStatus JamBase::WriteGathered() {
  Gathered& g = gathered_;
  int64_t jdt_at = jdt_size_ - static_cast<int64_t>(g.jdt.size());
  int64_t jhr_at = jhr_size_ - static_cast<int64_t>(g.jhr.size());
  int64_t jdx_at = jdx_size_ - static_cast<int64_t>(g.jdx.size());
  BaseStatus s = BaseStatus::Ok();
  if (!g.jdt.empty() && !PutJdt(g.jdt, jdt_at)) {
    s = SysError(jdt_name_, "cannot write");
  } else if (!PutJhr(g.jhr, jhr_at)) {
    s = SysError(jhr_name_, "cannot write");
  } else if (!Sync()) {
    s = SysError(jhr_name_, "cannot sync");
  } else if (!PutJdx(g.jdx, jdx_at)) {
    s = SysError(jdx_name_, "cannot write");
  } else {
    s = WriteFixed();
  }
  if (s.ok) {
    // The disk starts on these bytes now, so that the Flush to come finds little left to wait for.
    sync_file_range(jdt_.get(), jdt_at, static_cast<off_t>(g.jdt.size()), SYNC_FILE_RANGE_WRITE);
    sync_file_range(jhr_.get(), jhr_at, static_cast<off_t>(g.jhr.size()), SYNC_FILE_RANGE_WRITE);
  }
  if (!s.ok) {
    // The index first: once it is cut, nothing refers to the rest.
    if (ftruncate(jdx_.get(), batch_.jdx) != 0) errno = 0;
    if (ftruncate(jdt_.get(), batch_.jdt) != 0) errno = 0;
    if (ftruncate(jhr_.get(), batch_.jhr) != 0) errno = 0;
    DropWindows();
    RefreshSizes();
    fixed_ = batch_.fixed;
    if (!WriteFixed().ok) errno = 0;
    fresh_ = false;
    batch_failed_ = true;
    if (gather_error_.ok) gather_error_ = s;
  }
  g.jdt.clear();
  g.jhr.clear();
  g.jdx.clear();
  return s;
}

BaseStatus JamBase::Append(const StoredMessage& message, uint32_t* number) {
  BaseStatus s = LockForWrite();
  if (!s.ok) return s;
  s = Refresh();
  size_t text_size = 0, header_size = 0;
  if (s.ok) {
    bool committed = false;
    JamContent& c = append_content_;
    StoredToJam(message, &c);
    text_size = c.text.size();
    jam::MsgHeader h;
    h.msgid_crc = c.msgid_crc;
    h.reply_crc = c.reply_crc;
    if (!DateTextToSeconds(message.date_text, &h.date_written)) h.date_written = Now();
    h.date_processed = Now();
    h.message_number = fixed_.base_msg_num + IndexCount();
    h.attribute = c.attribute;
    if (gather_ && held_) {
      // The sizes move on as the message is gathered; nothing is refreshed or dropped.
      s = GatherMessage(c, &h);
      if (s.ok) *number = h.message_number;
      Unlock();
      return s;
    }
    s = WriteMessage(c, &h, int64_t{IndexCount()} * 8, &header_size);
    if (s.ok) {
      committed = true;
      ++fixed_.active_msgs;
      ++fixed_.mod_counter;
      s = WriteFixed();
      *number = h.message_number;
    }
    if (!s.ok && !committed) CutBack();
    if (s.ok) jdx_size_ = std::max(jdx_size_, int64_t{*number - fixed_.base_msg_num + 1} * 8);
  }
  Wrote(s.ok, static_cast<int64_t>(text_size), static_cast<int64_t>(header_size));
  Unlock();
  return s;
}

// A change is written where the message is whenever its header keeps its size (attributes, the
// Sent mark, a subject of the same length); a header that grows or shrinks goes to the end of the
// header file alone, its text staying where it is unless the text changed too. The old header of
// a moved one is marked deleted.
BaseStatus JamBase::Update(const StoredMessage& message) {
  Settle();
  BaseStatus s = LockForWrite();
  if (!s.ok) return s;
  s = Refresh();
  size_t text_size = 0, header_size = 0;
  jam::MsgHeader old;
  int64_t old_at = 0;
  std::string old_subs;
  if (s.ok) s = LoadHeader(message.number, &old, &old_at, &old_subs);
  std::vector<jam::Subfield> old_fields;
  size_t bad = 0;
  if (s.ok && !jam::DecodeSubfields(old_subs, &old_fields, &bad))
    s = Damaged(jhr_name_, old_at + static_cast<int64_t>(jam::kMsgHeaderSize + bad),
                "subfield length beyond its header");
  if (s.ok) {
    bool committed = false;
    JamContent c = StoredToJam(message);
    uint32_t old_receiver_crc = jam::kNoCrc;
    for (jam::Subfield& f : old_fields) {
      if (f.lo_id == jam::kSfReceiverName) old_receiver_crc = jam::JamCrc(f.data);
      if (IsOpaqueSubfield(f.lo_id)) c.subfields.push_back(std::move(f));
    }
    jam::MsgHeader h = old;
    h.msgid_crc = c.msgid_crc;
    h.reply_crc = c.reply_crc;
    uint32_t date = 0;
    if (DateTextToSeconds(message.date_text, &date)) h.date_written = date;
    h.attribute = (old.attribute & ~JamBitsFromFts()) | c.attribute;
    int64_t rec_at = int64_t{message.number - fixed_.base_msg_num} * 8;
    bool same_text = c.text.size() == old.txt_len;
    if (same_text && old.txt_len > 0) {
      std::string& was = read_text_;
      was.resize(old.txt_len);
      if (int64_t{old.offset} + old.txt_len > jdt_size_ ||
          !jdt_window_.Read(jdt_.get(), was.data(), was.size(), old.offset))
        same_text = false;  // the old text cannot be read back: the new one is written anew
      else
        same_text = was == c.text;
    }
    std::string& subs = subs_scratch_;
    subs.clear();
    jam::EncodeSubfields(c.subfields, &subs);
    if (same_text && subs.size() == old_subs.size()) {
      // In place: the header (with its subfields when they changed), the index record when the
      // receiver changed, then the counters.
      std::string& bytes = header_scratch_;
      bytes.clear();
      jam::EncodeMsgHeader(h, &bytes);
      if (subs != old_subs) bytes += subs;
      std::string rec;
      if (c.receiver_crc != old_receiver_crc)
        jam::EncodeIndexRecord({c.receiver_crc, static_cast<uint32_t>(old_at)}, &rec);
      if (!PutJhr(bytes, old_at)) {
        s = SysError(jhr_name_, "cannot write");
      } else if (!rec.empty() && !PutJdx(rec, rec_at)) {
        s = SysError(jdx_name_, "cannot write");
      } else {
        ++fixed_.mod_counter;
        s = WriteFixed();
      }
      Wrote(s.ok, 0, 0);
      Unlock();
      return s;
    }
    if (same_text) {
      // The text stays where it is and is shared by the new header.
      c.text.clear();
      h.offset = old.offset;
      h.txt_len = old.txt_len;
    }
    text_size = c.text.size();
    uint8_t mark[4];
    jam::PutU32(mark, old.attribute | jam::kAttrDeleted);
    s = WriteMessage(c, &h, rec_at, &header_size, same_text);
    if (s.ok) {
      committed = true;
      // The old copy: deleted, and without text, so that a packer copies a shared text once, for
      // the live header.
      uint8_t zero[4] = {0, 0, 0, 0};
      if (!PutJhr(std::string_view(reinterpret_cast<char*>(mark), 4),
                  old_at + jam::kAttributeOffset) ||
          !PutJhr(std::string_view(reinterpret_cast<char*>(zero), 4),
                  old_at + jam::kTxtLenOffset)) {
        s = SysError(jhr_name_, "cannot write");
      } else {
        ++fixed_.mod_counter;
        s = WriteFixed();
      }
    }
    if (!s.ok && !committed) CutBack();
  }
  Wrote(s.ok, static_cast<int64_t>(text_size), static_cast<int64_t>(header_size));
  Unlock();
  return s;
}

BaseStatus JamBase::Delete(uint32_t number) {
  Settle();
  BaseStatus s = LockForWrite();
  if (!s.ok) return s;
  s = Refresh();
  jam::MsgHeader h;
  int64_t at = 0;
  if (s.ok) s = LoadHeader(number, &h, &at, nullptr);
  if (s.ok) {
    uint8_t mark[4];
    jam::PutU32(mark, h.attribute | jam::kAttrDeleted);
    std::string rec;
    jam::EncodeIndexRecord({jam::kNoCrc, jam::kNoHeader}, &rec);
    if (!PutJhr(std::string_view(reinterpret_cast<char*>(mark), 4), at + jam::kAttributeOffset)) {
      s = SysError(jhr_name_, "cannot write");
    } else if (!PutJdx(rec, int64_t{number - fixed_.base_msg_num} * 8)) {
      s = SysError(jdx_name_, "cannot write");
    } else {
      if (fixed_.active_msgs > 0) --fixed_.active_msgs;
      ++fixed_.mod_counter;
      s = WriteFixed();
    }
  }
  Wrote(s.ok, 0, 0);
  Unlock();
  return s;
}

}  // namespace

std::unique_ptr<MessageBase> OpenJamBase(const std::string& path, BaseStatus* status) {
  auto base = std::make_unique<JamBase>(path);
  BaseStatus s = base->Open();
  if (status != nullptr) *status = s;
  if (!s.ok) return nullptr;
  return base;
}

}  // namespace tv::kernel
