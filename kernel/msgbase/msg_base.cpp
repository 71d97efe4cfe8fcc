#include "kernel/msgbase/msg_base.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "kernel/msgbase/fts_jam_text.h"
#include "kernel/msgbase/jam_format.h"
#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"

namespace tv::kernel {

namespace {

using jam::GetU16;
using jam::PutU16;

// Field offsets of the 190-byte header.
constexpr size_t kFromName = 0, kToName = 36, kSubject = 72, kDateTime = 144;
constexpr size_t kFromNameSize = 36, kToNameSize = 36, kSubjectSize = 72, kDateTimeSize = 20;
constexpr size_t kTimesRead = 164, kDestNode = 166, kOrigNode = 168, kCost = 170, kOrigNet = 172,
                 kDestNet = 174, kDestZone = 176, kOrigZone = 178, kDestPoint = 180,
                 kOrigPoint = 182, kReplyTo = 184, kAttribute = 186, kNextReply = 188;
constexpr unsigned kMsgMode = 0644;  // under the umask, as every file we create

std::string Field(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void PutField(uint8_t* p, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);  // always NUL-terminated
  std::memcpy(p, text.data(), n);
}

uint16_t Word(int32_t v) {
  return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
}

bool SameFoldedAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool ReadWhole(const std::string& file, std::string* out, BaseStatus* status) {
  files::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *status = errno == ENOENT ? BaseStatus::Missing(file)
                              : BaseStatus::Error(file, -1, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || st.st_size > static_cast<off_t>(kMsgMaxFileSize)) {
    *status = BaseStatus::Error(file, kMsgMaxFileSize, "larger than a stored message can be");
    return false;
  }
  out->resize(static_cast<size_t>(st.st_size));
  // A read error ends the text where it stopped, as a file cut short would.
  size_t got = 0;
  files::ReadAll(fd.get(), out->data(), out->size(), &got);
  out->resize(got);
  return true;
}

// Writes `bytes` to a new temporary file beside `target` and syncs it; "" on failure.
std::string WriteTemp(const std::string& dir, const std::string& bytes, BaseStatus* status,
                      bool sync) {
  std::string temp = dir + "/.tv-msg-XXXXXX";
  files::UniqueFd fd(mkstemp(temp.data()));
  if (!fd.valid()) {
    *status = BaseStatus::Error(temp, -1, std::string("cannot create: ") + std::strerror(errno));
    return "";
  }
  bool ok = fchmod(fd.get(), files::ModeUnderUmask(kMsgMode)) == 0;
  if (ok) {
    int e = files::WriteAll(fd.get(), bytes.data(), bytes.size());
    errno = e;
    ok = e == 0;
  }
  ok = ok && (!sync || fsync(fd.get()) == 0);
  if (int e = fd.Close(); e != 0 && ok) {
    errno = e;
    ok = false;
  }
  if (!ok) {
    *status = BaseStatus::Error(temp, -1, std::string("cannot write: ") + std::strerror(errno));
    unlink(temp.c_str());
    return "";
  }
  return temp;
}

// mkdir -p; the bases stay free of the rest of the kernel so that the fuzz targets can take them.
bool MakeFolders(const std::string& path) {
  return files::MakeDirs(path, 0755) == 0;
}

// A failing folder sync is not reported: the change itself is made and stays.
void SyncDir(const std::string& dir, bool sync) {
  if (sync) (void)files::SyncFolder(dir);
}

// Replaces the message file `file` by `bytes`: written beside it, synced when `sync`, renamed over
// it, the folder synced. The old file stays whole on any failure.
BaseStatus ReplaceMsgFile(const std::string& file, const std::string& bytes, bool sync) {
  files::AtomicFile out;
  if (int e = out.Open(file, kMsgMode); e != 0)
    return BaseStatus::Error(file, -1, std::string("cannot create: ") + std::strerror(e));
  int e = out.Write(bytes);
  if (e == 0) e = out.Commit(sync);
  if (e != 0)
    return BaseStatus::Error(file, -1, std::string("cannot replace: ") + std::strerror(e));
  return BaseStatus::Ok();
}

class MsgBase : public MessageBase {
 public:
  explicit MsgBase(std::string dir) : dir_(std::move(dir)) {}
  BaseStatus Open();

  std::vector<uint32_t> Numbers() override;
  uint32_t HighestNumber() override;
  uint32_t HighWater() override;
  BaseStatus SetHighWater(uint32_t number) override;
  BaseStatus Read(uint32_t number, StoredMessage* out) override;
  BaseStatus Update(const StoredMessage& message) override;
  BaseStatus Delete(uint32_t number) override;
  BaseStatus Append(const StoredMessage& message, uint32_t* number) override;
  ReplyFields ReplyFieldsKept() const override { return ReplyFields::kParentAndFirst; }
  BaseStatus ReadThread(uint32_t number, ThreadIds* out) override;
  BaseStatus WriteReplyLinks(uint32_t number, const ReplyLinks& links) override;
  void SetSyncWrites(bool on) override { sync_ = on; }
  BaseStatus Flush() override {
    if (unsynced_.size() > kSyncEachUpTo) {
      // One flush of the file system costs one commit of its journal; a sync of each of
      // thousands of marked messages costs thousands.
      files::UniqueFd fd(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.valid() && syncfs(fd.get()) != 0) errno = 0;
    } else {
      for (const std::string& file : unsynced_) {
        files::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid() && fsync(fd.get()) != 0) errno = 0;
      }
    }
    unsynced_.clear();
    SyncDir(dir_, true);
    return BaseStatus::Ok();
  }

 private:
  void List();
  // Writes bytes [first, last) of `bytes` over the same bytes of `file` (unsynced).
  BaseStatus WriteInPlace(const std::string& file, const std::string& bytes, size_t first,
                          size_t last);
  // Above this many unsynced files, Flush syncs the whole file system once instead.
  static constexpr size_t kSyncEachUpTo = 16;
  bool sync_ = true;
  std::vector<std::string> unsynced_;  // files written without fsync since the last Flush
  std::string FileOf(uint32_t number) {
    auto it = names_.find(number);
    return dir_ + "/" + (it != names_.end() ? it->second : std::to_string(number) + ".msg");
  }

  std::string dir_;
  std::map<uint32_t, std::string> names_;  // number -> file name, as found
  bool has_high_water_ = false;
  uint16_t high_water_ = 0;
};

BaseStatus MsgBase::Open() {
  struct stat st;
  if (stat(dir_.c_str(), &st) != 0) {
    if (!MakeFolders(dir_))
      return BaseStatus::Error(dir_, -1, std::string("cannot create: ") + std::strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    return BaseStatus::Error(dir_, -1, "not a folder");
  }
  List();
  return BaseStatus::Ok();
}

void MsgBase::List() {
  names_.clear();
  has_high_water_ = false;
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    uint32_t n = MsgNumberOfName(e->d_name);
    if (n != 0) names_[n] = e->d_name;
  }
  closedir(d);
  auto one = names_.find(1);
  if (one != names_.end()) {
    std::string bytes;
    BaseStatus s;
    StoredMessage m;
    uint16_t reply_to = 0;
    if (ReadWhole(dir_ + "/" + one->second, &bytes, &s) &&
        DecodeMsgFile(bytes, one->second, &m, &reply_to).ok &&
        SameFoldedAscii(m.subject, kMsgHighWaterSubject)) {
      has_high_water_ = true;
      high_water_ = reply_to;
    }
  }
}

std::vector<uint32_t> MsgBase::Numbers() {
  List();
  std::vector<uint32_t> out;
  for (const auto& [n, name] : names_)
    if (!(n == 1 && has_high_water_)) out.push_back(n);
  return out;
}

uint32_t MsgBase::HighestNumber() {
  List();
  if (names_.empty()) return 0;
  uint32_t top = names_.rbegin()->first;
  return top == 1 && has_high_water_ ? 0 : top;
}

uint32_t MsgBase::HighWater() {
  return has_high_water_ ? high_water_ : 0;
}

BaseStatus MsgBase::SetHighWater(uint32_t number) {
  if (!has_high_water_) return BaseStatus::Ok();
  std::string file = FileOf(1);
  std::string bytes;
  BaseStatus s;
  if (!ReadWhole(file, &bytes, &s)) return s;
  if (bytes.size() < kMsgHeaderSize) return BaseStatus::Error(file, 0, "too short");
  uint16_t mark = number > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(number);
  PutU16(reinterpret_cast<uint8_t*>(bytes.data()) + kReplyTo, mark);
  s = ReplaceMsgFile(file, bytes, sync_);
  if (!s.ok) return s;
  high_water_ = mark;
  return BaseStatus::Ok();
}

BaseStatus MsgBase::Read(uint32_t number, StoredMessage* out) {
  if (number == 1 && has_high_water_) return BaseStatus::Missing(FileOf(1));
  std::string file = FileOf(number);
  std::string bytes;
  BaseStatus s;
  if (!ReadWhole(file, &bytes, &s)) return s;
  uint16_t reply_to = 0;
  s = DecodeMsgFile(bytes, file, out, &reply_to);
  out->number = number;
  return s;
}

BaseStatus MsgBase::Update(const StoredMessage& message) {
  std::string file = FileOf(message.number);
  std::string old;
  BaseStatus s;
  if (!ReadWhole(file, &old, &s)) return s;
  // The words the message does not carry (times read, cost, reply links) stay as they were.
  std::string bytes = EncodeMsgFile(message, 0);
  if (old.size() >= kMsgHeaderSize) {
    for (size_t at : {kTimesRead, kCost, kReplyTo, kNextReply})
      std::memcpy(bytes.data() + at, old.data() + at, 2);
  }
  if (!sync_ && bytes.size() == old.size()) {
    // A change of the attribute word alone (Sent, Received) while unsynced writes follow a
    // journal (export's marks): two bytes written in place inside the file's first sector, with no
    // new file, rename or folder change per message. Any other change is a whole new file.
    auto diff = std::mismatch(bytes.begin(), bytes.end(), old.begin());
    if (diff.first == bytes.end()) return BaseStatus::Ok();
    size_t first = static_cast<size_t>(diff.first - bytes.begin());
    size_t last = bytes.size();
    while (last > first && bytes[last - 1] == old[last - 1]) --last;
    if (first >= kAttribute && last <= kAttribute + 2)
      return WriteInPlace(file, bytes, first, last);
  }
  s = ReplaceMsgFile(file, bytes, sync_);
  if (!s.ok) return s;
  if (!sync_) unsynced_.push_back(file);
  return BaseStatus::Ok();
}

BaseStatus MsgBase::WriteInPlace(const std::string& file, const std::string& bytes, size_t first,
                                 size_t last) {
  files::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return BaseStatus::Missing(file);
    return BaseStatus::Error(file, -1, std::string("cannot open: ") + std::strerror(errno));
  }
  int e = files::PwriteAll(fd.get(), bytes.data() + first, last - first, static_cast<off_t>(first));
  if (e == 0) e = fd.Close();
  if (e != 0)
    return BaseStatus::Error(file, static_cast<int64_t>(first),
                             std::string("cannot write: ") + std::strerror(e));
  unsynced_.push_back(file);
  return BaseStatus::Ok();
}

BaseStatus MsgBase::Delete(uint32_t number) {
  if (number == 1 && has_high_water_) return BaseStatus::Missing(FileOf(1));
  std::string file = FileOf(number);
  if (unlink(file.c_str()) != 0) {
    if (errno == ENOENT) return BaseStatus::Missing(file);
    return BaseStatus::Error(file, -1, std::string("cannot remove: ") + std::strerror(errno));
  }
  names_.erase(number);
  SyncDir(dir_, sync_);
  return BaseStatus::Ok();
}

BaseStatus MsgBase::Append(const StoredMessage& message, uint32_t* number) {
  List();
  uint32_t next = names_.empty() ? 1 : names_.rbegin()->first + 1;
  if (has_high_water_ && next < 2) next = 2;
  BaseStatus s;
  std::string temp = WriteTemp(dir_, EncodeMsgFile(message, 0), &s, sync_);
  if (temp.empty()) return s;
  // link() never replaces a file: a number taken meanwhile by another program is skipped.
  for (int tries = 0; tries < 1000; ++tries, ++next) {
    if (next == 0) break;
    std::string name = std::to_string(next) + ".msg";
    if (names_.count(next) == 0 && link(temp.c_str(), (dir_ + "/" + name).c_str()) == 0) {
      unlink(temp.c_str());
      names_[next] = name;
      *number = next;
      if (!sync_) unsynced_.push_back(dir_ + "/" + name);
      SyncDir(dir_, sync_);
      return BaseStatus::Ok();
    }
    if (errno != EEXIST && names_.count(next) == 0) break;
  }
  s = BaseStatus::Error(dir_, -1, std::string("cannot add a message: ") + std::strerror(errno));
  unlink(temp.c_str());
  return s;
}

// The value of the kludge `keyword` ("MSGID") in a stored message's text, blanks at the ends
// trimmed; "" when it has none. Only the kludges before the body are looked at.
std::string TextKludge(std::string_view text, std::string_view keyword) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] != '\x01') {
      // An AREA line of a message kept in a bad area comes before the kludges.
      if (line.substr(0, 5) == "AREA:") continue;
      break;
    }
    line.remove_prefix(1);
    if (line.substr(0, keyword.size()) != keyword) continue;
    line.remove_prefix(keyword.size());
    if (line.empty() || line[0] != ':') continue;
    line.remove_prefix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return std::string(line);
  }
  return {};
}

BaseStatus MsgBase::ReadThread(uint32_t number, ThreadIds* out) {
  if (number == 1 && has_high_water_) return BaseStatus::Missing(FileOf(1));
  std::string file = FileOf(number);
  std::string bytes;
  BaseStatus s;
  if (!ReadWhole(file, &bytes, &s)) return s;
  if (bytes.size() < kMsgHeaderSize)
    return BaseStatus::Error(file, static_cast<int64_t>(bytes.size()),
                             "shorter than the 190-byte header");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  out->links = {GetU16(p + kReplyTo), GetU16(p + kNextReply), 0, {}};
  std::string_view text = std::string_view(bytes).substr(kMsgHeaderSize);
  text = text.substr(0, text.find('\0'));
  out->msgid = TextKludge(text, "MSGID");
  out->reply = TextKludge(text, "REPLY");
  return BaseStatus::Ok();
}

// The two words are written where they are, each a 2-byte write that lands whole or not at all;
// a file replaced meanwhile (an editor's rewrite) is written to as it is found.
BaseStatus MsgBase::WriteReplyLinks(uint32_t number, const ReplyLinks& links) {
  if (number == 1 && has_high_water_) return BaseStatus::Missing(FileOf(1));
  std::string file = FileOf(number);
  files::UniqueFd fd(open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid())
    return errno == ENOENT ? BaseStatus::Missing(file)
                           : BaseStatus::Error(file, -1, std::strerror(errno));
  uint8_t head[kMsgHeaderSize];
  size_t got = 0;
  files::ReadAll(fd.get(), reinterpret_cast<char*>(head), sizeof head, &got);
  if (got < kMsgHeaderSize)
    return BaseStatus::Error(file, static_cast<int64_t>(got), "shorter than the 190-byte header");
  bool changed = false;
  for (auto [at, value] :
       {std::pair{kReplyTo, links.reply_to}, std::pair{kNextReply, links.first_reply}}) {
    uint16_t word = value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
    if (GetU16(head + at) == word) continue;
    uint8_t b[2];
    PutU16(b, word);
    if (pwrite(fd.get(), b, 2, static_cast<off_t>(at)) != 2)
      return BaseStatus::Error(file, static_cast<int64_t>(at),
                               std::string("cannot write: ") + std::strerror(errno));
    changed = true;
  }
  if (changed && !sync_) unsynced_.push_back(file);
  if (changed && sync_ && fdatasync(fd.get()) != 0)
    return BaseStatus::Error(file, -1, std::string("cannot sync: ") + std::strerror(errno));
  return BaseStatus::Ok();
}

}  // namespace

uint32_t MsgNumberOfName(const char* name) {
  uint64_t n = 0;
  size_t i = 0;
  for (; name[i] >= '0' && name[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
    if (n > 0xFFFFFFFFu) return 0;
  }
  if (i == 0 || name[0] == '0' || !SameFoldedAscii(name + i, ".msg")) return 0;
  return static_cast<uint32_t>(n);
}

BaseStatus DecodeMsgFile(std::string_view bytes, const std::string& file, StoredMessage* out,
                         uint16_t* reply_to) {
  if (bytes.size() < kMsgHeaderSize)
    return BaseStatus::Error(file, static_cast<int64_t>(bytes.size()),
                             "shorter than the 190-byte header");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  *out = StoredMessage{};
  out->from_name = Field(p + kFromName, kFromNameSize);
  out->to_name = Field(p + kToName, kToNameSize);
  out->subject = Field(p + kSubject, kSubjectSize);
  out->date_text = Field(p + kDateTime, kDateTimeSize);
  out->from.net = GetU16(p + kOrigNet);
  out->from.node = GetU16(p + kOrigNode);
  out->to.net = GetU16(p + kDestNet);
  out->to.node = GetU16(p + kDestNode);
  // Bytes 176-183 hold zones and points, or two DOS time stamps in the Opus variant: taken only
  // when both zones look like zones.
  uint16_t dz = GetU16(p + kDestZone), oz = GetU16(p + kOrigZone);
  if (dz >= 1 && dz <= 4095 && oz >= 1 && oz <= 4095) {
    out->to.zone = dz;
    out->from.zone = oz;
    out->to.point = GetU16(p + kDestPoint);
    out->from.point = GetU16(p + kOrigPoint);
  }
  out->attributes = GetU16(p + kAttribute);
  *reply_to = GetU16(p + kReplyTo);
  std::string_view text = bytes.substr(kMsgHeaderSize);
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty() && text.back() == '\x1a') text.remove_suffix(1);
  out->lines = SplitCrLines(text);
  return BaseStatus::Ok();
}

std::string EncodeMsgFile(const StoredMessage& m, uint16_t reply_to) {
  std::string bytes(kMsgHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  PutField(p + kFromName, kFromNameSize, m.from_name);
  PutField(p + kToName, kToNameSize, m.to_name);
  PutField(p + kSubject, kSubjectSize, m.subject);
  PutField(p + kDateTime, kDateTimeSize, m.date_text);
  PutU16(p + kOrigNet, Word(m.from.net));
  PutU16(p + kOrigNode, Word(m.from.node));
  PutU16(p + kDestNet, Word(m.to.net));
  PutU16(p + kDestNode, Word(m.to.node));
  PutU16(p + kOrigZone, Word(m.from.zone));
  PutU16(p + kDestZone, Word(m.to.zone));
  PutU16(p + kOrigPoint, Word(m.from.point));
  PutU16(p + kDestPoint, Word(m.to.point));
  PutU16(p + kAttribute, static_cast<uint16_t>(m.attributes));
  PutU16(p + kReplyTo, reply_to);
  for (const std::string& line : m.lines) {
    for (char c : line)
      if (c != '\0' && c != '\r') bytes.push_back(c);  // a NUL would end the text early
    bytes.push_back('\r');
  }
  bytes.push_back('\0');
  return bytes;
}

std::unique_ptr<MessageBase> OpenMsgBase(const std::string& path, BaseStatus* status) {
  auto base = std::make_unique<MsgBase>(path);
  BaseStatus s = base->Open();
  if (status != nullptr) *status = s;
  if (!s.ok) return nullptr;
  return base;
}

}  // namespace tv::kernel
