// JAM purge and pack (base_upkeep.h). Both hold the JAM lock of the base (byte 0 of the .jhr) for
// the whole of their work, so that no writer that keeps the convention adds to it meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/msgbase/base_files.h"
#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/file_window.h"
#include "kernel/msgbase/jam_format.h"
#include "kernel/msgbase/pack_output.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

using files::UniqueFd;

// An editor's write holds the lock for a moment; longer than this and the base is busy.
constexpr int kLockWaitMs = 2000;
constexpr uint32_t kIndexChunk = 65536;    // index records read and written at a time
constexpr char kJournalSuffix[] = ".jpk";  // BASE.jpk: the renames of a pack

using base_files::Exists;
using base_files::PickName;

struct JamNames {
  explicit JamNames(const std::string& path)
      : jhr(PickName(path, ".jhr", ".JHR")),
        jdt(PickName(path, ".jdt", ".JDT")),
        jdx(PickName(path, ".jdx", ".JDX")),
        journal(path + kJournalSuffix) {}
  std::string jhr, jdt, jdx, journal;
};

int64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

BaseStatus SysError(const std::string& file, const char* what) {
  return BaseStatus::Error(file, -1, std::string(what) + ": " + std::strerror(errno));
}

UpkeepStatus Fail(BaseStatus s) {
  return UpkeepStatus{std::move(s), false};
}

bool TryLock(int fd) {
  bool ofd = true;
  return base_files::TryByteLock(fd, F_WRLCK, &ofd);
}

// 0 taken, 1 held by another program for longer than an editor's write, -1 an error (errno).
int Lock(int fd, int wait_ms) {
  for (int waited = 0;; ++waited) {
    if (TryLock(fd)) return 0;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return -1;
    if (waited >= wait_ms) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Reads the fixed header of an open .jhr and checks it.
BaseStatus ReadFixed(int fd, const std::string& name, int64_t size, jam::FixedHeader* fixed,
                     std::string* whole = nullptr) {
  if (size < static_cast<int64_t>(jam::kFixedHeaderSize))
    return BaseStatus::Error(name, size, "shorter than the 1024-byte fixed header");
  std::string buf(jam::kFixedHeaderSize, '\0');
  if (!ReadAt(fd, buf.data(), buf.size(), 0)) return SysError(name, "cannot read");
  jam::DecodeFixedFields(buf, fixed);
  if (fixed->signature != jam::kSignature) return BaseStatus::Error(name, 0, "no JAM signature");
  if (whole != nullptr) *whole = std::move(buf);
  return BaseStatus::Ok();
}

// A message header read through the index record at `rec_at` and checked: it lies inside the
// file, has the signature and revision, and carries the number its index position gives.
BaseStatus ReadHeader(int fd, ReadWindow* window, const JamNames& n, int64_t jhr_size,
                      int64_t rec_at, uint32_t header_offset, uint32_t number, jam::MsgHeader* h) {
  int64_t at = header_offset;
  if (at < static_cast<int64_t>(jam::kFixedHeaderSize) ||
      at + static_cast<int64_t>(jam::kMsgHeaderSize) > jhr_size)
    return BaseStatus::Error(n.jdx, rec_at, "index entry points to no header");
  char buf[jam::kMsgHeaderSize];
  if (!window->Read(fd, buf, sizeof buf, at)) return SysError(n.jhr, "cannot read");
  jam::DecodeMsgHeader(std::string_view(buf, sizeof buf), h);
  if (h->signature != jam::kSignature || h->revision != jam::kRevision)
    return BaseStatus::Error(n.jhr, at, "no message header signature");
  if ((h->attribute & jam::kAttrDeleted) == 0 && h->message_number != number)
    return BaseStatus::Error(n.jhr, at + 48,
                             "header of message " + std::to_string(h->message_number) +
                                 " indexed as " + std::to_string(number));
  if (h->subfield_len > jhr_size - at - static_cast<int64_t>(jam::kMsgHeaderSize))
    return BaseStatus::Error(n.jhr, at + 8, "subfields run past the end of the file");
  return BaseStatus::Ok();
}

// The date purge goes by: when the message arrived here (DateProcessed, written by the tosser
// that stored it), else when it was written.
uint32_t DateOf(const jam::MsgHeader& h, bool by_written) {
  if (by_written || h.date_processed == 0) return h.date_written;
  return h.date_processed;
}

// The journal's lines; "" when it cannot be read.
std::vector<std::string> JournalLines(const std::string& journal) {
  std::string text = ReadSmallFile(journal, 64 * 1024);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a last line without its end was cut by a kill
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void RemoveNewFiles(const JamNames& n) {
  for (const std::string* f : {&n.jhr, &n.jdt, &n.jdx}) unlink((*f + kPackFileSuffix).c_str());
}

}  // namespace

void PackKillPoint(const char* step) {
  const char* at = std::getenv("TRELVANE_PACK_KILL_AT");
  if (at != nullptr && std::strcmp(at, step) == 0) raise(SIGKILL);
}

bool FinishPackJournal(const std::string& journal, const std::string& lock_file,
                       const std::vector<std::string>& files, std::string* error) {
  bool has_journal = Exists(journal);
  if (!has_journal && std::none_of(files.begin(), files.end(), [](const std::string& f) {
        return Exists(f + kPackFileSuffix);
      }))
    return true;
  // A pack still at work holds the lock of the base; only a dead one's leftovers are touched.
  UniqueFd fd(open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.valid() && !TryLock(fd.get())) return true;
  std::string folder = files::FolderOf(lock_file);
  std::vector<std::string> lines = has_journal ? JournalLines(journal) : std::vector<std::string>{};
  if (!lines.empty() && lines.back() == "end") {
    // The new files were whole before the journal was: every rename not done yet is done now.
    // The names are the base's own, in the order the pack renames them; the journal only says
    // that the renames may be done (it lies in a folder editors write to, and names no file).
    for (const std::string& to : files) {
      std::string from = to + kPackFileSuffix;
      if (Exists(from) && rename(from.c_str(), to.c_str()) != 0) {
        *error = to + ": cannot finish the pack: " + std::strerror(errno);
        return false;
      }
    }
  } else {
    // Killed before the journal was whole: the old files were never touched.
    for (const std::string& f : files) unlink((f + kPackFileSuffix).c_str());
  }
  files::SyncFolder(folder);
  if (has_journal && unlink(journal.c_str()) != 0 && errno != ENOENT) {
    *error = journal + ": " + std::strerror(errno);
    return false;
  }
  files::SyncFolder(folder);
  return true;
}

BaseStatus RenamePackedFiles(const std::string& journal, const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& f : files) text += "rename " + f + kPackFileSuffix + "\t" + f + "\n";
  text += "end\n";
  std::string folder = files::FolderOf(files.back());
  unlink(journal.c_str());
  if (int e = files::WriteNewFile(journal, text); e != 0 || files::SyncFolder(folder) != 0) {
    unlink(journal.c_str());
    for (const std::string& f : files) unlink((f + kPackFileSuffix).c_str());
    errno = e;
    return SysError(journal, "cannot write");
  }
  PackKillPoint("journal");
  int step = 0;
  for (const std::string& f : files) {
    if (rename((f + kPackFileSuffix).c_str(), f.c_str()) != 0) {
      // The journal stays: the next open of the base finishes what is left.
      return SysError(f, "cannot rename the packed file");
    }
    if (++step == 1) PackKillPoint("renamed");
  }
  files::SyncFolder(folder);
  unlink(journal.c_str());
  files::SyncFolder(folder);
  return BaseStatus::Ok();
}

bool FinishJamPack(const std::string& path, std::string* error) {
  JamNames n(path);
  return FinishPackJournal(n.journal, n.jhr, {n.jdt, n.jdx, n.jhr}, error);
}

UpkeepStatus PurgeJam(const std::string& path, const PurgeRule& rule, const DamageReport& damage,
                      PurgeCounts* counts) {
  JamNames n(path);
  std::string error;
  if (!FinishJamPack(path, &error)) return Fail(BaseStatus::Error(n.journal, -1, error));
  UniqueFd jhr(open(n.jhr.c_str(), O_RDWR | O_CLOEXEC));
  if (!jhr.valid()) return Fail(SysError(n.jhr, "cannot open"));
  int locked = Lock(jhr.get(), kLockWaitMs);
  if (locked < 0) return Fail(SysError(n.jhr, "cannot lock"));
  if (locked > 0) return {BaseStatus::Error(n.jhr, 0, "locked by another program"), true};
  UniqueFd jdx(open(n.jdx.c_str(), O_RDWR | O_CLOEXEC));
  if (!jdx.valid()) return Fail(SysError(n.jdx, "cannot open"));
  int64_t jhr_size = SizeOf(jhr.get()), jdx_size = SizeOf(jdx.get());
  jam::FixedHeader fixed;
  BaseStatus s = ReadFixed(jhr.get(), n.jhr, jhr_size, &fixed);
  if (!s.ok) return Fail(s);
  if (jdx_size % jam::kIndexRecordSize != 0)
    return Fail(BaseStatus::Error(n.jdx, jdx_size - jdx_size % jam::kIndexRecordSize,
                                  "ends with a partial record"));
  uint32_t count = static_cast<uint32_t>(jdx_size / jam::kIndexRecordSize);
  std::string chunk(size_t{kIndexChunk} * jam::kIndexRecordSize, '\0');
  auto record = [&](uint32_t k) {
    return jam::DecodeIndexRecord(reinterpret_cast<const uint8_t*>(chunk.data()) + k * 8);
  };

  // The count limit goes by number: the oldest live messages beyond keep_max are the ones to go.
  uint64_t beyond_max = 0;
  if (rule.keep_max > 0) {
    uint64_t live = 0;
    for (uint32_t i = 0; i < count; i += kIndexChunk) {
      uint32_t k = std::min(kIndexChunk, count - i);
      if (!ReadAt(jdx.get(), chunk.data(), size_t{k} * 8, int64_t{i} * 8))
        return Fail(SysError(n.jdx, "cannot read"));
      for (uint32_t j = 0; j < k; ++j)
        if (record(j).header_offset != jam::kNoHeader) ++live;
    }
    if (live > rule.keep_max) beyond_max = live - rule.keep_max;
  }

  ReadWindow window;
  uint64_t live_seen = 0;
  uint32_t present = 0;  // index records left pointing to a live header: ActiveMsgs at the end
  for (uint32_t i = 0; i < count && s.ok; i += kIndexChunk) {
    uint32_t k = std::min(kIndexChunk, count - i);
    if (!ReadAt(jdx.get(), chunk.data(), size_t{k} * 8, int64_t{i} * 8))
      return Fail(SysError(n.jdx, "cannot read"));
    uint32_t removed = 0;
    for (uint32_t j = 0; j < k; ++j) {
      jam::IndexRecord r = record(j);
      if (r.header_offset == jam::kNoHeader) continue;
      uint32_t number = fixed.base_msg_num + i + j;
      bool over_max = live_seen++ < beyond_max;
      jam::MsgHeader h;
      int64_t rec_at = (int64_t{i} + j) * 8;
      BaseStatus hs =
          ReadHeader(jhr.get(), &window, n, jhr_size, rec_at, r.header_offset, number, &h);
      if (!hs.ok) {
        ++counts->damaged;
        ++present;
        if (damage) damage(number, hs);
        continue;
      }
      if ((h.attribute & jam::kAttrDeleted) != 0) continue;  // deleted, its index not yet cleared
      ++present;
      if (number > rule.scanned_up_to) {
        ++counts->unscanned;
        ++counts->kept;
        continue;
      }
      if ((h.attribute & jam::kAttrLocal) != 0 && (h.attribute & jam::kAttrSent) == 0) {
        ++counts->unsent;
        ++counts->kept;
        continue;
      }
      bool too_old = rule.older_than > 0 && int64_t{DateOf(h, rule.by_written)} < rule.older_than;
      if (!over_max && !too_old) {
        ++counts->kept;
        continue;
      }
      // The header says deleted first: from then on every reader passes the message over, and
      // the index record that follows only confirms it.
      uint8_t mark[4];
      jam::PutU32(mark, h.attribute | jam::kAttrDeleted);
      if (!WriteAt(jhr.get(), std::string_view(reinterpret_cast<char*>(mark), 4),
                   int64_t{r.header_offset} + jam::kAttributeOffset)) {
        s = SysError(n.jhr, "cannot write");
        break;
      }
      uint8_t* p = reinterpret_cast<uint8_t*>(chunk.data()) + j * 8;
      jam::PutU32(p, jam::kNoCrc);
      jam::PutU32(p + 4, jam::kNoHeader);
      ++removed;
      --present;
    }
    if (removed == 0) continue;
    counts->removed += removed;
    if (!WriteAt(jdx.get(), std::string_view(chunk.data(), size_t{k} * 8), int64_t{i} * 8)) {
      s = SysError(n.jdx, "cannot write");
      break;
    }
    fixed.active_msgs = fixed.active_msgs > removed ? fixed.active_msgs - removed : 0;
    ++fixed.mod_counter;
    if (!WriteAt(jhr.get(), jam::EncodeFixedFields(fixed), 0)) s = SysError(n.jhr, "cannot write");
  }
  // The count walked is the truth: one left too high by a purge killed between its index and its
  // counter (or by another writer) is set right here.
  if (s.ok && fixed.active_msgs != present) {
    fixed.active_msgs = present;
    ++fixed.mod_counter;
    if (!WriteAt(jhr.get(), jam::EncodeFixedFields(fixed), 0)) s = SysError(n.jhr, "cannot write");
    if (counts->removed == 0 && fsync(jhr.get()) != 0 && s.ok) s = SysError(n.jhr, "cannot sync");
  }
  if (counts->removed > 0) {
    if (fsync(jhr.get()) != 0 && s.ok) s = SysError(n.jhr, "cannot sync");
    if (fsync(jdx.get()) != 0 && s.ok) s = SysError(n.jdx, "cannot sync");
  }
  return Fail(s);
}

UpkeepStatus PackJam(const std::string& path, PackCounts* counts) {
  JamNames n(path);
  std::string error;
  if (!FinishJamPack(path, &error)) return Fail(BaseStatus::Error(n.journal, -1, error));
  UniqueFd jhr(open(n.jhr.c_str(), O_RDWR | O_CLOEXEC));
  if (!jhr.valid()) return Fail(SysError(n.jhr, "cannot open"));
  int locked = Lock(jhr.get(), kLockWaitMs);
  if (locked < 0) return Fail(SysError(n.jhr, "cannot lock"));
  if (locked > 0) return {BaseStatus::Error(n.jhr, 0, "locked by another program"), true};
  UniqueFd jdx(open(n.jdx.c_str(), O_RDONLY | O_CLOEXEC));
  if (!jdx.valid()) return Fail(SysError(n.jdx, "cannot open"));
  UniqueFd jdt(open(n.jdt.c_str(), O_RDONLY | O_CLOEXEC));
  if (!jdt.valid()) return Fail(SysError(n.jdt, "cannot open"));
  int64_t jhr_size = SizeOf(jhr.get()), jdx_size = SizeOf(jdx.get()), jdt_size = SizeOf(jdt.get());
  counts->bytes_before = static_cast<uint64_t>(jhr_size + jdx_size + jdt_size);
  jam::FixedHeader fixed;
  std::string fixed_bytes;
  BaseStatus s = ReadFixed(jhr.get(), n.jhr, jhr_size, &fixed, &fixed_bytes);
  if (!s.ok) return Fail(s);
  if (jdx_size % jam::kIndexRecordSize != 0)
    return Fail(BaseStatus::Error(n.jdx, jdx_size - jdx_size % jam::kIndexRecordSize,
                                  "ends with a partial record"));
  uint32_t count = static_cast<uint32_t>(jdx_size / jam::kIndexRecordSize);
  std::string chunk(size_t{kIndexChunk} * jam::kIndexRecordSize, '\0');
  auto record = [&](uint32_t k) {
    return jam::DecodeIndexRecord(reinterpret_cast<const uint8_t*>(chunk.data()) + k * 8);
  };
  // Lastread records are left as they are (no number moves); one past the last message is told.
  uint32_t highest = count == 0 ? 0 : fixed.base_msg_num + count - 1;
  std::string jlr = ReadSmallFile(PickName(path, ".jlr", ".JLR"), 64u << 20);
  for (size_t at = 0; at + jam::kLastReadRecordSize <= jlr.size(); at += jam::kLastReadRecordSize) {
    uint32_t last = jam::GetU32(reinterpret_cast<const uint8_t*>(jlr.data()) + at + 8);
    if (last > highest)
      counts->lastread_beyond.push_back(
          {static_cast<uint32_t>(at / jam::kLastReadRecordSize), last, highest});
  }

  // Numbers stay: the new base starts at the first message that has a header; a base without
  // any keeps its last number as a hole, so that none is given twice.
  uint32_t first = count;
  for (uint32_t i = 0; i < count && first == count; i += kIndexChunk) {
    uint32_t k = std::min(kIndexChunk, count - i);
    if (!ReadAt(jdx.get(), chunk.data(), size_t{k} * 8, int64_t{i} * 8))
      return Fail(SysError(n.jdx, "cannot read"));
    for (uint32_t j = 0; j < k; ++j) {
      if (record(j).header_offset != jam::kNoHeader) {
        first = i + j;
        break;
      }
    }
  }

  if (first == count && count > 0) first = count - 1;

  // A base that starts at its first message and whose files hold nothing but its live headers
  // and texts has no room to give back: the nightly pack leaves it alone instead of rewriting it.
  if (first == 0) {
    uint64_t headers = jam::kFixedHeaderSize, texts = 0;
    ReadWindow window;
    bool whole = true;
    for (uint32_t i = 0; i < count && whole; i += kIndexChunk) {
      uint32_t k = std::min(kIndexChunk, count - i);
      if (!ReadAt(jdx.get(), chunk.data(), size_t{k} * 8, int64_t{i} * 8))
        return Fail(SysError(n.jdx, "cannot read"));
      for (uint32_t j = 0; j < k && whole; ++j) {
        jam::IndexRecord r = record(j);
        if (r.header_offset == jam::kNoHeader) continue;  // a hole stays a hole
        jam::MsgHeader h;
        if (!ReadHeader(jhr.get(), &window, n, jhr_size, (int64_t{i} + j) * 8, r.header_offset,
                        fixed.base_msg_num + i + j, &h)
                 .ok ||
            (h.attribute & jam::kAttrDeleted) != 0) {
          whole = false;  // a deleted or a damaged message: the pack proper says which
          break;
        }
        headers += jam::kMsgHeaderSize + h.subfield_len;
        texts += h.txt_len;
      }
    }
    if (whole && headers == static_cast<uint64_t>(jhr_size) &&
        texts == static_cast<uint64_t>(jdt_size)) {
      counts->kept = count;
      counts->bytes_after = counts->bytes_before;
      return Fail(BaseStatus::Ok());
    }
  }

  // The new files, beside the old ones, with their modes.
  struct stat st {};
  fstat(jhr.get(), &st);
  RemoveNewFiles(n);
  auto create = [&](const std::string& name) {
    UniqueFd fd(
        open((name + kPackFileSuffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid() && fchmod(fd.get(), st.st_mode & 07777) != 0) errno = 0;
    return fd;
  };
  UniqueFd new_jhr = create(n.jhr), new_jdt = create(n.jdt), new_jdx = create(n.jdx);
  if (!new_jhr.valid() || !new_jdt.valid() || !new_jdx.valid()) {
    s = SysError(n.jhr + kPackFileSuffix, "cannot create");
    RemoveNewFiles(n);
    return Fail(s);
  }
  PackOutput out_jhr(new_jhr.get(), n.jhr + kPackFileSuffix),
      out_jdt(new_jdt.get(), n.jdt + kPackFileSuffix),
      out_jdx(new_jdx.get(), n.jdx + kPackFileSuffix);
  fixed.base_msg_num = fixed.base_msg_num + first;
  ++fixed.mod_counter;
  out_jhr.Add(fixed_bytes);  // ActiveMsgs goes in at the end

  ReadWindow jhr_window, jdt_window;
  std::string header, text;
  uint32_t kept = 0;
  bool io_ok = true;
  for (uint32_t i = first; i < count && s.ok && io_ok; i += kIndexChunk) {
    uint32_t k = std::min(kIndexChunk, count - i);
    if (!ReadAt(jdx.get(), chunk.data(), size_t{k} * 8, int64_t{i} * 8)) {
      s = SysError(n.jdx, "cannot read");
      break;
    }
    for (uint32_t j = 0; j < k && s.ok; ++j) {
      jam::IndexRecord r = record(j);
      uint32_t number = fixed.base_msg_num + (i - first) + j;
      std::string rec;
      jam::MsgHeader h;
      bool live = r.header_offset != jam::kNoHeader;
      if (live) {
        s = ReadHeader(jhr.get(), &jhr_window, n, jhr_size, (int64_t{i} + j) * 8, r.header_offset,
                       number, &h);
        if (!s.ok) break;
        live = (h.attribute & jam::kAttrDeleted) == 0;
      }
      if (!live) {
        // A hole keeps the number of a removed message.
        jam::EncodeIndexRecord({jam::kNoCrc, jam::kNoHeader}, &rec);
        io_ok = out_jdx.Add(rec);
        continue;
      }
      header.resize(jam::kMsgHeaderSize + h.subfield_len);
      if (!jhr_window.Read(jhr.get(), header.data(), header.size(), r.header_offset)) {
        s = SysError(n.jhr, "cannot read");
        break;
      }
      if (h.txt_len > 0) {
        if (int64_t{h.offset} + h.txt_len > jdt_size) {
          s = BaseStatus::Error(
              n.jdt, h.offset,
              "text of message " + std::to_string(number) + " runs past the end of the file");
          break;
        }
        text.resize(h.txt_len);
        if (!jdt_window.Read(jdt.get(), text.data(), text.size(), h.offset)) {
          s = SysError(n.jdt, "cannot read");
          break;
        }
      }
      if (out_jdt.position() + h.txt_len > 0xFFFFFFFFull ||
          out_jhr.position() + header.size() > 0xFFFFFFFFull) {
        s = BaseStatus::Error(path, -1, "the base is full (4 GB)");
        break;
      }
      // Only where the text and the header now lie changes.
      uint32_t text_at = h.txt_len > 0 ? static_cast<uint32_t>(out_jdt.position()) : 0;
      jam::PutU32(reinterpret_cast<uint8_t*>(header.data()) + 60, text_at);
      jam::EncodeIndexRecord({r.user_crc, static_cast<uint32_t>(out_jhr.position())}, &rec);
      if (h.txt_len > 0) io_ok = out_jdt.Add(text);
      io_ok = io_ok && out_jhr.Add(header) && out_jdx.Add(rec);
      ++kept;
    }
  }
  if (s.ok && !io_ok) s = SysError(out_jhr.name(), "cannot write");
  if (s.ok && !(out_jhr.Drain() && out_jdt.Drain() && out_jdx.Drain()))
    s = SysError(out_jhr.name(), "cannot write");
  if (s.ok) {
    fixed.active_msgs = kept;
    if (!WriteAt(new_jhr.get(), jam::EncodeFixedFields(fixed), 0))
      s = SysError(out_jhr.name(), "cannot write");
  }
  PackKillPoint("written");
  if (s.ok) {
    for (const UniqueFd* fd : {&new_jhr, &new_jdt, &new_jdx})
      if (fsync(fd->get()) != 0 && s.ok) s = SysError(out_jhr.name(), "cannot sync");
  }
  for (UniqueFd* fd : {&new_jhr, &new_jdt, &new_jdx})
    if (fd->Close() != 0 && s.ok) s = SysError(out_jhr.name(), "cannot write");
  if (!s.ok) {
    RemoveNewFiles(n);
    return Fail(s);
  }
  counts->kept = kept;
  counts->bytes_after = out_jhr.position() + out_jdt.position() + out_jdx.position();

  // The journal makes the three renames one step: from its last line on, the new base is the
  // base, whoever finishes the renames. The header file, whose lock this pack holds, goes last.
  return Fail(RenamePackedFiles(n.journal, {n.jdt, n.jdx, n.jhr}));
}

UpkeepStatus PurgeBase(BaseType type, const std::string& path, const PurgeRule& rule,
                       const DamageReport& damage, PurgeCounts* counts) {
  if (type == BaseType::kSquish) return PurgeSquish(path, rule, damage, counts);
  return type == BaseType::kJam ? PurgeJam(path, rule, damage, counts)
                                : PurgeMsg(path, rule, damage, counts);
}

UpkeepStatus PackBase(BaseType type, const std::string& path, const OwnPointers& own,
                      PackCounts* counts) {
  if (type == BaseType::kSquish) return PackSquish(path, counts);
  return type == BaseType::kJam ? PackJam(path, counts) : PackMsg(path, own, counts);
}

}  // namespace tv::kernel
