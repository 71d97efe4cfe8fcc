// `import [PKT...]`: tosses packets into the areas' bases. A packet is removed only after every
// message of it is in a base, on the disk; a damaged packet or one with a wrong password is
// renamed *.bad. Only regular files are tossed: anything else named *.pkt is logged and left alone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/fs_ops.h"
#include "kernel/import/dupe_store.h"
#include "kernel/import/import_commits.h"
#include "kernel/import/import_marks.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/fts_addresses.h"
#include "kernel/packet/packet_reader.h"
#include "kernel/scan/run_lock.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

using Totals = TossTotals;

// The packets named on the command line, or every *.pkt (any case) in Inbound, oldest name first.
std::vector<std::string> PacketsToImport(const CommandArgs& args) {
  if (!args.empty()) return args;
  std::vector<std::string> found;
  std::string inbound = KernelKey("Inbound");
  DIR* dir = opendir(inbound.c_str());
  if (dir == nullptr) {
    k::Log("import.inbound.missing", {inbound, std::strerror(errno)});
    return found;
  }
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && UpperText(name.substr(name.size() - 4)) == ".PKT")
      found.push_back(inbound + "/" + name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// What a path that is no regular file is, for the log.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "other";
}

// The part of `path` before its extension (a dot in the last path element), or all of it.
std::string WithoutExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return path;
  return path.substr(0, dot);
}

// Renames a packet that must not be tossed to NAME.bad, or to the first free NAME.N.bad when that
// is taken. Whatever already bears the name stays: an earlier bad packet is evidence too.
void SetAside(const std::string& path) {
  constexpr int kMaxNumber = 9999;
  std::string base = WithoutExtension(path);
  std::string target;
  int error = 0;
  for (int n = 0; n <= kMaxNumber; ++n) {
    target = n == 0 ? base + ".bad" : base + "." + std::to_string(n) + ".bad";
    error = RenameNoReplace(path, target);
    if (error != EEXIST) break;
  }
  if (error != 0)
    k::Log("import.rename.failed", {path, target, std::strerror(error)});
  else
    k::Log("import.packet.aside", {path, target});
}

// The Link block of the packet's sender, matched on the full address.
const ConfigBlock* LinkOf(const FtnAddress& sender) {
  for (const ConfigBlock* b : BlocksOfKind("Link"))
    if (Str2Addr(b->name) == sender) return b;
  return nullptr;
}

bool PasswordMatches(const ConfigBlock& link, const std::string& packet_password) {
  std::string want = UpperText(TrimBlanks(BlockValue(link, "Password").value_or("")));
  if (want.size() > 8) want.resize(8);
  return want == UpperText(TrimBlanks(packet_password));
}

// The area tag a message read back from `area` was hashed under when it was tossed: the tag of
// the AREA line it still carries (BadArea keeps them; a base may have put kludges before it),
// NETMAIL in the netmail area and for netmail kept in BadArea, else the area's own tag.
std::string TossedTag(const MessageArea& area, const StoredMessage& m,
                      const MessageArea* bad_area) {
  for (const std::string& line : m.lines) {
    std::string tag;
    if (AreaLineTag(line, &tag)) return tag;
    if (line.empty() || line[0] != '\x01') break;
  }
  if (area.netmail || &area == bad_area) return "NETMAIL";
  return area.tag;
}

class Tosser {
 public:
  Tosser()
      : areas_(MessageAreas()),
        dupes_(StateDirectory() + "/dupes.dat"),
        marks_(StateDirectory() + "/import.marks") {}

  bool Start() {
    std::string error;
    k::DirMake(StateDirectory());
    if (!dupes_.Load(&error)) {
      k::Log("import.dupes.unreadable", {error});
      return false;
    }
    marks_.Load();
    Recover();
    return true;
  }

  // Tosses one packet. `named`: the user named it on the command line, so a path that cannot be
  // tossed makes the run's exit code; in the inbound scan such a file is only logged.
  void Packet(const std::string& path, bool named) {
    int fd = OpenPacket(path, named);
    if (fd < 0) return;
    PacketReader reader(fd);
    PacketHeader header;
    if (!reader.ReadHeader(&header)) {
      close(fd);
      k::Log("import.packet.bad", {path, std::to_string(reader.error_offset()), reader.error()});
      SetAside(path);
      Problem(kExitDataErr);
      return;
    }
    if (!Trusted(path, header)) {
      close(fd);
      SetAside(path);
      Problem(kExitDataErr);
      return;
    }
    TossedPacket c;
    c.path = path;
    touched_.clear();
    PacketMessage m;
    PacketReader::Result r;
    while (true) {
      r = reader.Next(&m);
      if (r == PacketReader::Result::kSkipped) {
        // One message the node cannot take does not hold back the others; the packet is set
        // aside afterwards, so the message is not lost.
        k::Log("import.message.skipped",
               {path, std::to_string(reader.error_offset()), reader.error()});
        c.skipped = true;
        continue;
      }
      if (r != PacketReader::Result::kMessage) break;
      if (!Toss(path, header, m, &c)) c.keep = true;
    }
    close(fd);
    if (r == PacketReader::Result::kDamaged) {
      c.damaged = true;
      c.damage_offset = reader.error_offset();
      c.damage = reader.error();
    }
    // The messages of a packet are written without a sync each. They go into the files now; the
    // syncs run while the next packets are tossed, and only after them is the packet removed and
    // does the duplicate list say its messages are in.
    for (const std::string& base_path : touched_) {
      std::function<BaseStatus()> sync;
      MessageBase* base = bases_[base_path].get();
      BaseStatus st = base->FlushLater(&sync);
      if (!st.ok) {
        k::Log("import.base.error", {base_path, st.file, st.reason});
        c.failed_bases.insert(base_path);
      }
      c.syncs[base_path] = std::move(sync);
      c.highest[base_path] = base->HighestNumber();
    }
    commits_.Add(std::move(c));
    SaveMarks();
  }

  // Waits for the packets whose syncs are still running.
  void Drain() {
    commits_.Drain();
    SaveMarks();
  }

  // 0 when every packet was tossed whole; else the code of the first problem, so that a script
  // running the import sees that packets were set aside or kept.
  int exit_code() const { return exit_code_; }

 private:
  void Problem(int code) {
    if (exit_code_ == kExitOk) exit_code_ = code;
  }

  // Opens a packet for reading; -1 when it is missing or no regular file (logged). A FIFO, socket,
  // device or folder named *.pkt, directly or through a link, is never opened for reading: a FIFO
  // without a writer would block the run (and the run lock) for good, and none of them may be
  // renamed *.bad. The type is looked at before the open, so that no device is opened at all, and
  // again on the open descriptor, so that a swap between the two cannot slip anything else in;
  // O_NONBLOCK keeps even that open from waiting.
  int OpenPacket(const std::string& path, bool named) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      k::Log("error.cant.open", {path, std::to_string(errno)});
      Problem(kExitNoInput);
      return -1;
    }
    if (!S_ISREG(st.st_mode)) return NotAFile(path, st.st_mode, named);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      k::Log("error.cant.open", {path, std::to_string(errno)});
      Problem(kExitNoInput);
      return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return NotAFile(path, st.st_mode, named);
    }
    return fd;  // O_NONBLOCK changes nothing for the reads of a regular file
  }

  int NotAFile(const std::string& path, mode_t mode, bool named) {
    k::Log("import.not.file", {path, KindOf(mode)});
    if (named) Problem(kExitNoInput);
    return -1;
  }

  // The marks are saved once for all the packets finished together (a mark saved late only makes
  // the next import read back more).
  void SaveMarks() {
    std::string error;
    if (marks_moved_ && !marks_.Save(&error)) k::Log("import.dupes.unwritable", {error});
    marks_moved_ = false;
  }

  // Messages a run cut short left in the bases after their marks, without their duplicate
  // records: read back and taken as seen (whoever put them there), so that their packets, tossed
  // again, bring nothing in twice.
  void Recover() {
    std::map<std::string, const MessageArea*> by_path;
    for (const MessageArea& a : areas_) by_path.emplace(a.path, &a);
    std::string bad_name = KernelKey("BadArea");
    const MessageArea* bad_area = bad_name.empty() ? nullptr : FindMessageArea(areas_, bad_name);
    std::vector<uint64_t> found;
    std::map<std::string, uint32_t> moved;  // new marks, kept only once the hashes are written
    for (const auto& [path, mark] : marks_.all()) {
      auto known = by_path.find(path);
      if (known == by_path.end()) continue;
      const MessageArea& area = *known->second;
      // Opened only for this look and closed again: a node may have hundreds of areas.
      BaseStatus status;
      std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &status);
      if (base == nullptr) continue;
      size_t before = found.size();
      StoredMessage m;
      for (uint32_t n : base->NumbersAfter(mark)) {
        if (!base->Read(n, &m).ok) continue;
        uint64_t hash = DupeStore::HashOf(TossedTag(area, m, bad_area), m);
        if (dupes_.Seen(hash)) continue;
        dupes_.Add(hash);
        found.push_back(hash);
      }
      if (found.size() > before)
        k::Log("import.recovered", {area.tag, std::to_string(found.size() - before)});
      moved[path] = base->HighestNumber();
    }
    std::string error;
    if (!DupeStore::AppendToFile(dupes_.path(), found, &error)) {
      // The marks stay where they were: the next import reads the same messages back.
      k::Log("import.dupes.unwritable", {error});
      return;
    }
    if (!dupes_.Appended(found.size(), {}, &error)) k::Log("import.dupes.unwritable", {error});
    for (const auto& [path, highest] : moved) marks_.Set(path, highest);
    if (!marks_.Save(&error)) k::Log("import.dupes.unwritable", {error});
  }

  // A packet whose syncs are done: removed, or kept, or set aside when it was damaged. The marks
  // of the bases it wrote to move on past its messages.
  void Finished(const TossedPacket& c, bool keep, const std::set<std::string>& failed) {
    for (const auto& [base_path, highest] : c.highest) {
      if (failed.count(base_path) != 0) continue;
      if (marks_.Get(base_path).value_or(0) >= highest) continue;
      marks_.Set(base_path, highest);
      marks_moved_ = true;
    }
    const Totals& t = c.totals;
    k::Log("import.packet.done",
           {c.path, std::to_string(t.tossed), std::to_string(t.dupes), std::to_string(t.bad_area)});
    if (c.damaged) {
      k::Log("import.packet.bad", {c.path, std::to_string(c.damage_offset), c.damage});
      SetAside(c.path);
      Problem(kExitDataErr);
      return;
    }
    if (c.skipped && !keep) {
      // The rest is in the bases (and remembered: tossing it again brings nothing twice); the
      // packet stays, aside, for the message that was passed over.
      SetAside(c.path);
      Problem(kExitDataErr);
      return;
    }
    if (keep) {
      k::Log("import.packet.kept", {c.path});
      Problem(kExitDataErr);
      return;
    }
    if (unlink(c.path.c_str()) != 0) k::Log("import.remove.failed", {c.path, std::strerror(errno)});
  }

  bool Trusted(const std::string& path, const PacketHeader& header) {
    const ConfigBlock* link = LinkOf(header.orig);
    if (link == nullptr) {
      if (k::CfgGetBool("Import.Insecure")) return true;
      k::Log("import.link.unknown", {path, Addr2Str(header.orig)});
      return false;
    }
    if (!PasswordMatches(*link, header.password)) {
      k::Log("import.password.bad", {path, Addr2Str(header.orig)});
      return false;
    }
    return true;
  }

  MessageBase* BaseOf(const MessageArea& area) {
    auto it = bases_.find(area.path);
    if (it != bases_.end()) return it->second.get();
    BaseStatus status;
    std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &status);
    if (base == nullptr) {
      k::Log("import.base.error", {area.tag, status.file, status.reason});
    } else {
      // Appends gather into large writes; the syncs come once a packet (ImportCommits), and the
      // packet goes only after them.
      base->SetSyncWrites(false);
      base->SetGatherAppends(true);
    }
    MessageBase* raw = base.get();
    bases_[area.path] = std::move(base);
    // A base gets its mark before the first message goes in.
    if (raw != nullptr && !marks_.Get(area.path).has_value()) {
      marks_.Set(area.path, raw->HighestNumber());
      std::string error;
      if (!marks_.Save(&error)) k::Log("import.dupes.unwritable", {error});
    }
    return raw;
  }

  // Writes one message into its base; false when it could not be placed (the packet is kept).
  bool Toss(const std::string& path, const PacketHeader& header, PacketMessage& m,
            TossedPacket* packet) {
    Totals* t = &packet->totals;
    StoredMessage s;
    s.from_name = std::move(m.from_name);
    s.to_name = std::move(m.to_name);
    s.subject = std::move(m.subject);
    s.date_text = std::move(m.date_text);
    s.attributes = m.attributes;
    std::string tag;
    bool echomail = !m.lines.empty() && AreaLineTag(m.lines[0], &tag);
    const MessageArea* area = nullptr;
    bool to_bad_area = false;
    if (!echomail) {
      s.netmail = true;
      tag = "NETMAIL";
      s.from = FtnAddress{header.orig.zone, m.orig_net, m.orig_node, 0};
      s.to = FtnAddress{header.dest.zone, m.dest_net, m.dest_node, 0};
      NetmailAddresses(m.lines, &s.from, &s.to);
      area = NetmailArea(areas_);
    } else {
      if (!EchomailOrigin(m.lines, &s.from)) s.from = header.orig;
      // An empty tag names no area, and echomail never goes into the netmail area, whatever
      // tag it claims.
      area = tag.empty() ? nullptr : FindMessageArea(areas_, tag);
      if (area != nullptr && area->netmail) area = nullptr;
    }
    if (area == nullptr) {
      std::string bad = KernelKey("BadArea");
      area = bad.empty() ? nullptr : FindMessageArea(areas_, bad);
      if (area == nullptr) {
        k::Log("import.area.unknown", {path, tag});
        ++t->unknown_area;
        return false;
      }
      to_bad_area = true;  // the AREA: line stays, so the message can be tossed again later
    } else if (!s.netmail) {
      m.lines.erase(m.lines.begin());
    }
    s.lines = std::move(m.lines);
    uint64_t hash = DupeStore::HashOf(tag, s);
    if (dupes_.Seen(hash)) {
      ++t->dupes;
      k::Log("import.dupe", {path, tag, s.from_name, s.subject});
      return true;
    }
    MessageBase* base = BaseOf(*area);
    if (base == nullptr) return false;
    touched_.insert(area->path);
    uint32_t number = 0;
    BaseStatus st = base->Append(s, &number);
    m.lines = std::move(s.lines);  // its room serves the next message
    if (!st.ok) {
      k::Log("import.base.error", {area->tag, st.file, st.reason});
      packet->failed_bases.insert(area->path);
      return false;
    }
    dupes_.Add(hash);
    packet->hashes.emplace_back(area->path, hash);
    if (to_bad_area) ++t->bad_area;
    ++t->tossed;
    return true;
  }

  std::vector<MessageArea> areas_;
  DupeStore dupes_;
  ImportMarks marks_;
  bool marks_moved_ = false;
  std::map<std::string, std::unique_ptr<MessageBase>> bases_;
  std::set<std::string> touched_;  // bases the packet being tossed wrote to
  int exit_code_ = kExitOk;
  ImportCommits commits_{
      &dupes_, [this](const TossedPacket& p, bool keep, const std::set<std::string>& failed) {
        Finished(p, keep, failed);
      }};
};

}  // namespace

int CmdImport(const CommandArgs& args) {
  // Import and scan write the same bases: one run at a time.
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;
  std::vector<std::string> packets = PacketsToImport(args);
  Tosser tosser;
  if (!tosser.Start()) return kExitIoErr;
  k::Log("import.start", {std::to_string(packets.size())});
  for (const std::string& p : packets) tosser.Packet(p, /*named=*/!args.empty());
  tosser.Drain();
  return tosser.exit_code();
}

}  // namespace tv::kernel
