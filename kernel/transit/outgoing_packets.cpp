/*
 * Writes outgoing packets, one open packet per link address and letter, into per-link folders
 * under the gather directory. PacketFor picks or starts a packet: Start reserves an ordered hex
 * stem from OrderedStem and creates "<stem>.tmp" exclusively. Add and AddEcho then append packed
 * messages to its buffer, plain or through a ZIP entry writer, and Close adds the terminator and
 * moves the descriptor into closed_. Finish must come after all adds: it hands the closed packets
 * to a Batch, syncs them, runs an optional check, renames each .tmp to its final extension without
 * replacing, and syncs the folders. RemoveLeftovers deletes the .tmp files of a run that never
 * finished.
 */
#include "kernel/transit/outgoing_packets.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <set>

#include "kernel/config.h"
#include "kernel/fs_ops.h"
#include "kernel/kernel_state.h"
#include "kernel/packet/packet_format.h"
#include "kernel/worker_thread.h"
#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"

namespace tv::kernel {

namespace {

constexpr uint8_t kProductCode = 0xFE;  // no FTSC product code of our own
constexpr uint16_t kCapabilityWord = 0x0001;
// 256 KiB: the size at which a packet's buffer is written out to its file.
constexpr size_t kWriteChunk = 256u << 10;

// The two version bytes of the packet header, taken from the version text "trelvane X.Y.Z".
void VersionBytes(uint8_t* major, uint8_t* minor) {
  // "%*s" skips the first word; if parsing fails, a and b stay 0. The third number is ignored, and
  // values above 255 keep only their low byte.
  unsigned a = 0, b = 0;
  std::sscanf(kKernelVersionText, "%*s %u.%u", &a, &b);
  *major = static_cast<uint8_t>(a);
  *minor = static_cast<uint8_t>(b);
}

// The field takes at most max_with_nul bytes: text is cut to max_with_nul - 1 bytes, then at its
// first NUL, and one NUL is appended. For example, max 36 and a 40-byte name give 35 bytes plus
// NUL.
void PutText(std::string* out, std::string_view text, size_t max_with_nul) {
  text = text.substr(0, std::min(text.size(), max_with_nul - 1));
  text = text.substr(0, text.find('\0'));
  out->append(text);
  out->push_back('\0');
}

// zipped takes precedence over letter: letter 0 gives ".pkt", and a letter such as 'c' gives
// ".cut".
std::string Ext(char letter, bool zipped = false) {
  if (zipped) return ".zip";
  if (letter == 0) return ".pkt";
  return std::string(".") + letter + "ut";
}

// Accepts only names whose first eight characters are hex digits in either case, followed by '.'.
// For example, "0000abcd.pkt" yields 0xabcd.
bool HexStem(const std::string& name, uint32_t* value) {
  if (name.size() < 9 || name[8] != '.') return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    char c = name[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    // Eight digits fill exactly 32 bits, so nothing shifts out.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Stems are reserved this many at a time in the stems file, so that a run writes it once or twice.
constexpr uint64_t kStemBlock = 4096;

}  // namespace

// On the first call, the start is the largest of three values: the current time in seconds, the
// value saved in the stems file, and one past every hex stem found in any folder under the gather
// directory. Later calls hand out consecutive values from this static, mutex-guarded state, so
// stems rise within a process and across restarts.
std::string OrderedStem() {
  static std::mutex lock;
  static uint64_t next = 0, reserved = 0;
  std::lock_guard<std::mutex> hold(lock);
  const std::string root = GatherDirectory();
  const std::string file = StateDirectory() + "/outgoing.stems";
  if (next == 0) {
    uint64_t start = static_cast<uint64_t>(time(nullptr));
    // strtoull gives 0 for text without hex digits, so an empty or damaged file leaves the other
    // candidates in charge.
    std::string saved = files::ReadUpTo(file, 32);
    if (!saved.empty())
      start = std::max<uint64_t>(start, std::strtoull(saved.c_str(), nullptr, 16));
    for (const std::string& folder : files::NamesInFolder(root))
      for (const std::string& name : files::NamesInFolder(root + "/" + folder)) {
        uint32_t v = 0;
        // The +1 puts the next stem past an existing file, never on it.
        if (HexStem(name, &v)) start = std::max<uint64_t>(start, uint64_t{v} + 1);
      }
    next = start;
  }
  if (next > 0xFFFFFFFFu) return files::RandomStem();  // the year 2106: order is lost, not mail
  if (next >= reserved) {
    // No sync: a lost file costs at most a name taken twice, which MakeFinal and the move into
    // the outbound step around.
    reserved = next + kStemBlock;
    // The file holds the end of the reserved block, not next. A restart therefore begins at or
    // past every stem handed out so far; for example, next 0x65000000 saves 0x65001000.
    char text[24];
    std::snprintf(text, sizeof text, "%08llx\n", static_cast<unsigned long long>(reserved));
    (void)files::MakeDirs(root);
    (void)files::ReplaceFile(file, text, false);
  }
  char stem[16];
  // Zero-padded to eight hex digits, so names sort in the order they were issued.
  std::snprintf(stem, sizeof stem, "%08llx", static_cast<unsigned long long>(next++));
  return stem;
}

// The attributes are cut to their low 16 bits.
PackedFields PackedFieldsOf(const StoredMessage& m, uint16_t cost) {
  PackedFields f;
  f.attributes = static_cast<uint16_t>(m.attributes);
  f.cost = cost;
  f.date_text = m.date_text;
  f.to_name = m.to_name;
  f.from_name = m.from_name;
  f.subject = m.subject;
  return f;
}

// Writes the fixed packed-message header in this order: type, origin node, destination node,
// origin net, destination net, attributes, cost. Zone and point do not appear in it, and the
// attributes are masked with kPackedAttributeMask.
std::string PackedMessageHead(const FtnAddress& orig, const FtnAddress& dest, uint16_t attributes,
                              uint16_t cost) {
  uint8_t b[pkt::kMsgHeaderSize];
  pkt::PutU16(b + 0, pkt::kMessageType);
  pkt::PutU16(b + 2, static_cast<uint16_t>(orig.node));
  pkt::PutU16(b + 4, static_cast<uint16_t>(dest.node));
  pkt::PutU16(b + 6, static_cast<uint16_t>(orig.net));
  pkt::PutU16(b + 8, static_cast<uint16_t>(dest.net));
  pkt::PutU16(b + 10, static_cast<uint16_t>(attributes & kPackedAttributeMask));
  pkt::PutU16(b + 12, cost);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// Builds the rest of a packed message. It is a date field padded with NULs to kMsgDateSize, then
// the to, from and subject names, each ended by a NUL. Next come the first count lines and then
// the lines in more, each ended by a CR, and finally one NUL. count is clamped to lines.size().
std::string PackedMessageTail(const PackedFields& f, const std::vector<std::string>& lines,
                              size_t count, const std::vector<std::string>* more) {
  std::string out;
  count = std::min(count, lines.size());
  size_t text = 0;
  // Sizes are summed first so the reserve below covers the whole message. The +1 is for each CR,
  // and the +4 is for the three name NULs plus the final one.
  for (size_t i = 0; i < count; ++i) text += lines[i].size() + 1;
  if (more != nullptr)
    for (const std::string& l : *more) text += l.size() + 1;
  out.reserve(pkt::kMsgDateSize + f.to_name.size() + f.from_name.size() + f.subject.size() + text +
              4);
  // Cutting to one less than the field size guarantees at least one NUL in the padded date.
  std::string date = f.date_text.substr(0, pkt::kMsgDateSize - 1);
  date.resize(pkt::kMsgDateSize, '\0');
  out += date;
  PutText(&out, f.to_name, pkt::kMaxToName);
  PutText(&out, f.from_name, pkt::kMaxFromName);
  PutText(&out, f.subject, pkt::kMaxSubject);
  // Only text from this offset on is cleared of NULs, so the terminators of the name fields stay.
  const size_t body = out.size();
  for (size_t i = 0; i < count; ++i) out.append(lines[i]).push_back('\r');
  if (more != nullptr)
    for (const std::string& l : *more) out.append(l).push_back('\r');
  // A NUL would end the text early for every reader: it is left out.
  if (std::memchr(out.data() + body, 0, out.size() - body) != nullptr)
    out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(body), out.end(), '\0'),
              out.end());
  out.push_back('\0');
  return out;
}

// The buffer is zero-initialised, so fields not set below, and the unused tail of the password,
// are 0. The date is taken from local time at the moment of the call.
std::string PacketHeaderBytes(const FtnAddress& orig, const FtnAddress& dest,
                              std::string_view password) {
  uint8_t h[pkt::kHeaderSize] = {};
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  uint8_t major = 0, minor = 0;
  VersionBytes(&major, &minor);
  auto u16 = [](int32_t v) { return static_cast<uint16_t>(v); };
  pkt::PutU16(h + pkt::kOrigNode, u16(orig.node));
  pkt::PutU16(h + pkt::kDestNode, u16(dest.node));
  pkt::PutU16(h + pkt::kYear, u16(t.tm_year + 1900));
  pkt::PutU16(h + pkt::kMonth, u16(t.tm_mon));  // 0-11
  pkt::PutU16(h + pkt::kDay, u16(t.tm_mday));
  pkt::PutU16(h + pkt::kHour, u16(t.tm_hour));
  pkt::PutU16(h + pkt::kMinute, u16(t.tm_min));
  // tm_sec can be 60 for a leap second; the clamp keeps it at 59.
  pkt::PutU16(h + pkt::kSecond, u16(std::min(t.tm_sec, 59)));
  pkt::PutU16(h + pkt::kBaud, 0);
  pkt::PutU16(h + pkt::kType, pkt::kPacketType);
  // From a point the real net stays in origNet and the point in origPoint, as most tossers
  // write and read it; origNet 0xFFFF would lose the net for the readers of plain type 2.
  pkt::PutU16(h + pkt::kOrigNet, u16(orig.net));
  pkt::PutU16(h + pkt::kDestNet, u16(dest.net));
  h[pkt::kProductLow] = kProductCode;
  h[pkt::kRevisionMajor] = major;
  // A password longer than kPasswordSize is cut, and a shorter one relies on the zeroed buffer for
  // padding.
  std::string_view pw = password.substr(0, pkt::kPasswordSize);
  std::memcpy(h + pkt::kPassword, pw.data(), pw.size());
  // The zones are written twice, here and again in the zone fields further on.
  pkt::PutU16(h + pkt::kQOrigZone, u16(orig.zone));
  pkt::PutU16(h + pkt::kQDestZone, u16(dest.zone));
  pkt::PutU16(h + pkt::kAuxNet, 0);
  // The copy has the capability word's two bytes swapped: 0x0001 becomes 0x0100.
  pkt::PutU16(h + pkt::kCapWordCopy,
              static_cast<uint16_t>((kCapabilityWord >> 8) | (kCapabilityWord << 8)));
  h[pkt::kProductHigh] = 0;
  h[pkt::kRevisionMinor] = minor;
  pkt::PutU16(h + pkt::kCapWord, kCapabilityWord);
  pkt::PutU16(h + pkt::kOrigZone, u16(orig.zone));
  pkt::PutU16(h + pkt::kDestZone, u16(dest.zone));
  pkt::PutU16(h + pkt::kOrigPoint, u16(orig.point));
  pkt::PutU16(h + pkt::kDestPoint, u16(dest.point));
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

OutgoingPackets::~OutgoingPackets() {
  for (auto& [key, p] : open_)
    if (p.fd >= 0) close(p.fd);
  for (Batch::Closed& c : closed_)
    if (c.fd >= 0) close(c.fd);
}

// Makes the link's folder, then tries up to 100 stems. A stem is skipped when its final name
// already exists, or when its .tmp already exists (EEXIST from O_EXCL). Any other open error fails
// at once. The header is only buffered here, not yet written.
bool OutgoingPackets::Start(const LinkInfo& link, char letter, Open* packet, std::string* error) {
  packet->folder = GatherFolderOf(link.address);
  if (int e = files::MakeDirs(packet->folder); e != 0) {
    *error = packet->folder + ": " + std::strerror(e);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string stem = OrderedStem();
    std::string tmp = packet->folder + "/" + stem + ".tmp";
    if (access((packet->folder + "/" + stem + Ext(letter)).c_str(), F_OK) == 0) continue;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = tmp + ": " + std::strerror(errno);
      return false;
    }
    packet->fd = fd;
    packet->stem = stem;
    packet->letter = letter;
    std::string header = PacketHeaderBytes(OurAkaFor(link.address), link.address, link.password);
    // size counts uncompressed packet bytes; PacketFor compares it against the link's limits.
    packet->size = header.size();
    // ZIP is used only for plain ".pkt" packets (letter 0) of links that zip in process. The
    // buffer then starts with the entry's local header, followed by the packet header as stored
    // data.
    if (letter == 0 && link.zip_in_process) {
      packet->zip = std::make_unique<zip::ZipEntryWriter>(stem + ".pkt", time(nullptr));
      packet->buffer = packet->zip->LocalHeader();
      packet->zip->Stored(header, &packet->buffer);
    } else {
      packet->buffer.reserve(kWriteChunk);
      packet->buffer = header;
    }
    return true;
  }
  *error = packet->folder + ": no free packet name";
  return false;
}

// On a write error the buffer is kept, not cleared.
bool OutgoingPackets::Flush(Open* packet, std::string* error) {
  if (packet->buffer.empty()) return true;
  if (int e = files::WriteAll(packet->fd, packet->buffer.data(), packet->buffer.size()); e != 0) {
    *error = packet->folder + "/" + packet->stem + ".tmp: " + std::strerror(e);
    return false;
  }
  packet->buffer.clear();
  return true;
}

// Two zero bytes end the packet. For a ZIP entry they pass through the writer, and Finish yields
// the rest of the data, a tail and a patch. The patch is written at a fixed offset only after
// everything before it has been flushed.
bool OutgoingPackets::Close(Open* packet, std::string* error) {
  static const char kEnd[2] = {0, 0};  // the terminator
  std::string patch, tail;
  bool ok = true;
  if (packet->zip == nullptr) {
    packet->buffer.append(kEnd, sizeof kEnd);
  } else {
    packet->zip->Stored(std::string_view(kEnd, sizeof kEnd), &packet->buffer);
    ok = packet->zip->Finish(&packet->buffer, &patch, &tail);
    if (!ok) *error = packet->folder + "/" + packet->stem + ".tmp: cannot deflate";
    packet->buffer += tail;
  }
  ok = ok && Flush(packet, error);
  if (ok && !patch.empty()) {
    // The entry's CRC and sizes go into its local header, at offset 14.
    if (int e = files::PwriteAll(packet->fd, patch.data(), patch.size(), 14); e != 0) {
      *error = packet->folder + "/" + packet->stem + ".tmp: " + std::strerror(e);
      ok = false;
    }
  }
  // The descriptor is kept even on failure, so CloseAll's batch still closes it.
  closed_.push_back(
      {packet->fd, packet->folder, packet->stem, packet->letter, packet->zip != nullptr});
  packet->fd = -1;
  packet->zip.reset();
  return ok;
}

// Looks up the open packet by address text and letter. A packet that already holds messages is
// closed when its size plus grows plus the 2-byte terminator would pass link.packet_size (0 means
// no limit), or half of zip::kMaxBytes for ZIP. For example, limit 100000, size 99000 and grows
// 1500 give 100502, which starts a new packet. Because only packets past their header are checked,
// a message larger than the limit still goes into a fresh packet.
OutgoingPackets::Open* OutgoingPackets::PacketFor(const LinkInfo& link, char letter, uint64_t grows,
                                                  std::string* error) {
  auto key = std::make_pair(Addr2Str(link.address), letter);
  auto it = open_.find(key);
  if (it != open_.end() && it->second.size > pkt::kHeaderSize) {
    uint64_t after = it->second.size + grows + 2;
    // A ZIP entry stays below 4 GB whatever Packet.Size says.
    if ((link.packet_size != 0 && after > link.packet_size) ||
        (it->second.zip != nullptr && after > zip::kMaxBytes / 2)) {
      bool ok = Close(&it->second, error);
      open_.erase(it);
      it = open_.end();
      if (!ok) return nullptr;
    }
  }
  if (it == open_.end()) {
    Open packet;
    if (!Start(link, letter, &packet, error)) return nullptr;
    it = open_.emplace(key, std::move(packet)).first;
  }
  // The counts are kept per address text, summed over all letters.
  ++added_[key.first];
  added_bytes_[key.first] += grows;
  it->second.size += grows;
  return &it->second;
}

// For ZIP, the message is deflated into the buffer and flushed once the buffer reaches
// kWriteChunk. For a plain packet, the buffer is flushed before the append instead.
bool OutgoingPackets::Add(const LinkInfo& link, char netmail_letter, std::string_view head,
                          std::string_view tail, std::string* error) {
  Open* p = PacketFor(link, netmail_letter, head.size() + tail.size(), error);
  if (p == nullptr) return false;
  if (p->zip != nullptr) {
    if (!p->zip->Deflate(head, &p->buffer) || !p->zip->Deflate(tail, &p->buffer)) {
      *error = p->folder + "/" + p->stem + ".tmp: cannot deflate";
      return false;
    }
    return p->buffer.size() < kWriteChunk || Flush(p, error);
  }
  // The buffer is written out before it would pass its size, so that it is never moved to grow.
  if (p->buffer.size() + head.size() + tail.size() > kWriteChunk && !Flush(p, error)) return false;
  p->buffer.append(head).append(tail);
  return true;
}

// heads needs one entry per link. When at least kSharedFrom links zip in process, the shared tail
// is deflated once into piece, and each ZIP link gets its own head spliced in front of that piece.
// This replaces one compression per link. All other links go through Add with letter 0.
bool OutgoingPackets::AddEcho(const std::vector<const LinkInfo*>& links,
                              const std::vector<std::string>& heads, std::string_view tail,
                              std::string* error) {
  size_t zipped = 0;
  for (const LinkInfo* link : links)
    if (link->zip_in_process) ++zipped;
  zip::Piece piece;
  bool shared = zipped >= kSharedFrom;
  if (shared) {
    // Created on first need and reused by later calls.
    if (pieces_ == nullptr) pieces_ = std::make_unique<zip::DeflatePiece>();
    if (!pieces_->Make(tail, &piece)) {
      *error = "cannot deflate";
      return false;
    }
  }
  for (size_t i = 0; i < links.size(); ++i) {
    if (!shared || !links[i]->zip_in_process) {
      if (!Add(*links[i], 0, heads[i], tail, error)) return false;
      continue;
    }
    Open* p = PacketFor(*links[i], 0, heads[i].size() + tail.size(), error);
    if (p == nullptr) return false;
    if (p->zip == nullptr) {
      // A link's echomail packets are all of one kind; this one would be plain.
      if (p->buffer.size() + heads[i].size() + tail.size() > kWriteChunk && !Flush(p, error))
        return false;
      p->buffer.append(heads[i]).append(tail);
      continue;
    }
    // The buffer is flushed after the splice, once it reaches kWriteChunk.
    p->zip->Splice(heads[i], piece, &p->buffer);
    if (p->buffer.size() >= kWriteChunk && !Flush(p, error)) return false;
  }
  return true;
}

// Closes descriptors that SyncFiles has not reached; SyncFiles sets each one it handles to -1.
OutgoingPackets::Batch::~Batch() {
  for (Closed& c : packets_)
    if (c.fd >= 0) close(c.fd);
}

namespace {

// The size of each group: the caller syncs one item, and up to 15 helper threads sync the rest.
constexpr size_t kSyncsAtOnce = 16;

// The threads that sync beside the caller (SyncTogether): started on first use and kept for the
// life of the process, so that a run of many rounds starts them once. A child made by fork has
// none of its parent's threads and starts its own.
WorkerThread& SyncHelper(size_t i) {
  static std::mutex lock;
  // Never destroyed: a thread still waiting for work when the process ends costs nothing, and a
  // join at exit could wait for a thread a forked child does not have. A pool per process id.
  static auto* pools = new std::vector<std::pair<pid_t, std::vector<WorkerThread*>>>();
  std::lock_guard<std::mutex> hold(lock);
  const pid_t self = getpid();
  // Only the last entry is compared with the current process id, so a forked child adds a fresh
  // pool and reuses it afterwards.
  if (pools->empty() || pools->back().first != self) {
    std::vector<WorkerThread*> threads;
    // n + 1 < 16 gives 15 threads, one for each item of a group beyond the caller's.
    for (size_t n = 0; n + 1 < kSyncsAtOnce; ++n) threads.push_back(new WorkerThread());
    pools->emplace_back(self, std::move(threads));
  }
  const std::vector<WorkerThread*>& threads = pools->back().second;
  return *threads[i % threads.size()];
}

// Runs `sync` on each item, several at a time: the file system commits syncs that wait together
// in one journal write, so that ten packets cost little more than one. The first failure counts.
template <typename Item, typename Sync>
BaseStatus SyncTogether(std::vector<Item>& items, const Sync& sync) {
  BaseStatus result;
  for (size_t from = 0; from < items.size(); from += kSyncsAtOnce) {
    size_t to = std::min(items.size(), from + kSyncsAtOnce);
    std::vector<std::future<BaseStatus>> running;
    for (size_t i = from + 1; i < to; ++i)
      running.push_back(
          SyncHelper(i - from - 1).Post([&sync, &items, i] { return sync(items[i]); }));
    BaseStatus first = sync(items[from]);
    if (!first.ok && result.ok) result = first;
    for (std::future<BaseStatus>& f : running) {
      BaseStatus st = f.get();
      if (!st.ok && result.ok) result = st;
    }
  }
  return result;
}

}  // namespace

// Each descriptor is set to -1 before use, so the Batch destructor never closes it a second time.
// An fsync error takes precedence over a close error.
BaseStatus OutgoingPackets::Batch::SyncFiles() {
  return SyncTogether(packets_, [](Closed& c) {
    int fd = c.fd;
    c.fd = -1;
    int err = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0)
      return BaseStatus::Error(c.folder + "/" + c.stem + ".tmp", -1, std::strerror(err));
    return BaseStatus::Ok();
  });
}

// A failed rename does not stop the others. Only folders of packets that reached their final names
// are collected, and the first error is returned.
BaseStatus OutgoingPackets::Batch::Rename(std::set<std::string>* folders) {
  BaseStatus result;
  for (const auto& [tmp, final_name] : Names()) {
    if (int err = MakeFinal(tmp, final_name); err != 0) {
      if (result.ok) result = BaseStatus::Error(tmp, -1, std::strerror(err));
      continue;
    }
    folders->insert(files::FolderOf(tmp));
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> OutgoingPackets::Batch::Names() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Closed& c : packets_)
    out.emplace_back(c.folder + "/" + c.stem + ".tmp",
                     c.folder + "/" + c.stem + Ext(c.letter, c.zipped));
  return out;
}

// Retries only on EEXIST, up to 100 times, each with a random stem and the same extension taken
// from the last '.'. Success and any other error are returned as they are.
int OutgoingPackets::MakeFinal(const std::string& tmp, const std::string& final_name) {
  // The name was free when the packet was started; should another file have taken it since,
  // the packet takes another one.
  const std::string folder = files::FolderOf(final_name);
  const std::string ext = final_name.substr(final_name.rfind('.'));
  std::string target = final_name;
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    err = RenameNoReplace(tmp, target);
    if (err != EEXIST) break;
    target = folder + "/" + files::RandomStem() + ext;
  }
  return err;
}

// Syncs each folder so its renames persist; the set gives each folder once.
BaseStatus OutgoingPackets::SyncFolders(const std::set<std::string>& folders) {
  std::vector<std::string> list(folders.begin(), folders.end());
  return SyncTogether(list, [](const std::string& folder) {
    if (int e = files::SyncFolder(folder); e != 0)
      return BaseStatus::Error(folder, -1, std::strerror(e));
    return BaseStatus::Ok();
  });
}

bool OutgoingPackets::CloseAll(std::shared_ptr<Batch>* batch, std::string* error) {
  bool ok = true;
  for (auto& [key, p] : open_) {
    std::string e;
    if (!Close(&p, &e) && ok) {
      ok = false;
      *error = e;
    }
  }
  open_.clear();
  *batch = std::make_shared<Batch>();
  (*batch)->packets_ = std::move(closed_);
  // A moved-from vector is left in a valid but unspecified state; clear makes it empty for the
  // next round.
  closed_.clear();
  if (!ok) batch->reset();  // closes the files; they stay *.tmp
  return ok;
}

// The order is close, sync files, optional check, rename, sync folders. Folders renamed before a
// failure are still synced. An earlier error is returned in preference to a folder error.
BaseStatus OutgoingPackets::Finish(const std::function<BaseStatus(const Batch&)>& before_rename) {
  std::shared_ptr<Batch> batch;
  std::string error;
  if (!CloseAll(&batch, &error)) return BaseStatus::Error("", -1, error);
  BaseStatus st = batch->SyncFiles();
  if (st.ok && before_rename != nullptr) st = before_rename(*batch);
  std::set<std::string> folders;
  if (st.ok) st = batch->Rename(&folders);
  BaseStatus synced = SyncFolders(folders);
  return st.ok ? synced : st;
}

// Looks one folder level below the gather directory. Any .tmp found there is removed, including
// that of a packet still open, and the return value counts only successful unlinks.
int OutgoingPackets::RemoveLeftovers() {
  int removed = 0;
  std::string root = GatherDirectory();
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string folder = root + "/" + name;
    DIR* sub = opendir(folder.c_str());
    if (sub == nullptr) continue;
    while (dirent* f = readdir(sub)) {
      std::string file = f->d_name;
      // The name must be longer than four bytes, so a bare ".tmp" is not matched. Entries that are
      // not folders fail opendir above and are skipped.
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0 &&
          unlink((folder + "/" + file).c_str()) == 0)
        ++removed;
    }
    closedir(sub);
  }
  closedir(dir);
  return removed;
}

}  // namespace tv::kernel
