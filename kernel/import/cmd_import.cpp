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
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel/areafix/areafix.h"
#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/fs_ops.h"
#include "kernel/import/dupe_store.h"
#include "kernel/import/forward_journal.h"
#include "kernel/import/import_commits.h"
#include "kernel/import/import_marks.h"
#include "kernel/import/unfinished_files.h"
#include "kernel/kernel_text.h"
#include "kernel/link/reply_linker.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/fts_addresses.h"
#include "kernel/packet/packet_reader.h"
#include "kernel/plugin_host.h"
#include "kernel/progress.h"
#include "kernel/scan/run_lock.h"
#include "kernel/scan/scan_run.h"
#include "kernel/stats/traffic_stats.h"
#include "kernel/tic/tic_import.h"
#include "kernel/transit/echo_forward.h"
#include "kernel/transit/inbound_bundles.h"
#include "kernel/transit/inbound_trust.h"
#include "kernel/transit/links.h"
#include "kernel/transit/netmail_route.h"
#include "kernel/transit/outbound_move.h"
#include "kernel/transit/outgoing_packets.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

using Totals = TossTotals;

// The hashes of netmail passed on to a link are kept under this name instead of a base's.
constexpr char kTransitKey[] = "\x01transit";

// Every *.pkt (any case) in `folder`, added to *found; false when the folder cannot be read.
bool PacketsIn(const std::string& folder, std::vector<std::string>* found) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    k::Log("import.inbound.missing", {folder, std::strerror(errno)});
    return false;
  }
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && UpperText(name.substr(name.size() - 4)) == ".PKT")
      found->push_back(folder + "/" + name);
  }
  closedir(dir);
  return true;
}

// The packets named on the command line, or every *.pkt (any case) in Inbound, Inbound.Insecure
// and LocalInbound (those set), each folder's oldest name first.
std::vector<std::string> PacketsToImport(const CommandArgs& args) {
  if (!args.empty()) return args;
  std::vector<std::string> found;
  for (const InboundFolder& inbound : InboundFolders()) {
    // The node's own folder appears with the first packet `post` writes into it.
    struct stat st {};
    if (SameFolded(inbound.key, "LocalInbound") && stat(inbound.folder.c_str(), &st) != 0 &&
        errno == ENOENT)
      continue;
    size_t from = found.size();
    PacketsIn(inbound.folder, &found);
    std::sort(found.begin() + static_cast<std::ptrdiff_t>(from), found.end());
  }
  return found;
}

// The part of `path` before its extension (a dot in the last path element), or all of it.
std::string WithoutExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return path;
  return path.substr(0, dot);
}

// Renames a packet that must not be tossed to NAME.bad (or NAME.ntu, "not to us", for a packet
// addressed to another node), or to the first free NAME.N.bad when that is taken.
void SetAside(const std::string& path, const char* extension = ".bad") {
  std::string target;
  if (int error = RenameAside(path, WithoutExtension(path), extension, &target); error != 0)
    k::Log("import.rename.failed", {path, target, std::strerror(error)});
  else
    k::Log("import.packet.aside", {path, target});
}

// A packet's destination is ours. A type 2 header without zones is matched on net, node and point.
bool PacketForUs(const FtnAddress& dest) {
  if (OurAddresses().empty()) return true;  // a node without Address takes what it gets, as ever
  for (const FtnAddress& a : OurAddresses())
    if (a == dest ||
        (dest.zone == 0 && a.net == dest.net && a.node == dest.node && a.point == dest.point))
      return true;
  return false;
}

// What a packet's origin and folder let through.
struct Trust {
  bool ok = false;
  bool own = false;         // our own mail from LocalInbound: no sender link, to every link
  bool restricted = false;  // non-secure inbound, no Link without password: netmail to us only
  bool proven = false;      // the packet carried the password of its sender's Link
};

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

// The bytes of a message's text as a packet carries it: each line and its CR.
uint64_t TextBytes(const std::vector<std::string>& lines) {
  uint64_t n = 0;
  for (const std::string& l : lines) n += l.size() + 1;
  return n;
}

class Tosser {
 public:
  Tosser()
      : areas_(MessageAreas()),
        dupes_(DupeStoreFile()),
        marks_(StateDirectory() + "/import.marks") {}

  // Messages of the packets whose tossing has ended, for the progress line.
  uint64_t messages() const { return messages_; }

  bool Start() {
    std::string error;
    k::DirMake(StateDirectory());
    // A round a killed run left between its copies' renames and its record is finished first, so
    // that the duplicate list knows its messages and no copy of it is removed as a leftover.
    int renamed = 0;
    if (!FinishForwardJournals(dupes_.path(), &renamed, &error)) {
      k::Log("forward.journal.failed", {error});
      return false;
    }
    if (renamed > 0) k::Log("forward.journal.finished", {std::to_string(renamed)});
    if (!dupes_.Load(&error)) {
      k::Log("import.dupes.unreadable", {error});
      return false;
    }
    marks_.Load();
    if (k::CfgGetBool("Import.Scan")) {
      // The rules see each packet's messages before the links do, through the bases open here.
      scan_ = std::make_unique<ScanRun>([this](const MessageArea& a) { return BaseOf(a); });
      if (!scan_->Begin()) return false;
      scan_->KeepOutcomes(true);
    }
    // Packets a killed run was writing for the links: their inbound packets are tossed again.
    if (int removed = OutgoingPackets::RemoveLeftovers(); removed > 0)
      k::Log("forward.leftovers.removed", {std::to_string(removed)});
    // A round syncs each file system once (file_system_sync.h): the state folder's and the
    // gathering folders' now, each base's before its first write.
    (void)files::MakeDirs(GatherDirectory());
    WatchFileSystem(StateDirectory());
    WatchFileSystem(GatherDirectory());
    Recover();
    return true;
  }

  // Tosses one packet. `named`: the user named it on the command line, so a path that cannot be
  // tossed makes the run's exit code; in the inbound scan such a file is only logged.
  void Packet(const std::string& path, bool named) {
    if (forwarding_broken_ || commits_.outgoing_failed()) {
      // Copies for the links could not be written (a full disk, say): the packets left are tossed
      // by the next run, which also forwards what this one stored but could not pass on.
      if (!stop_logged_) k::Log("forward.stopped", {path});
      stop_logged_ = true;
      Problem(kExitIoErr);
      return;
    }
    files::UniqueFd fd(OpenPacket(path, named));
    if (!fd.valid()) return;
    PacketReader reader(fd.get());
    PacketHeader header;
    if (!reader.ReadHeader(&header)) {
      fd.Reset();
      k::Log("import.packet.bad", {path, std::to_string(reader.error_offset()), reader.error()});
      SetAside(path);
      Problem(kExitDataErr);
      return;
    }
    packet_ = PacketInHand{};
    InboundKind source = InboundKindOf(path);
    bool own = source == InboundKind::kLocal && IsOurAddress(header.orig);
    if (!own && !PacketForUs(header.dest)) {
      fd.Reset();
      k::Log("import.packet.notforus", {path, Addr2Str(header.dest)});
      SetAside(path, ".ntu");
      Problem(kExitDataErr);
      return;
    }
    packet_.trust = Trusted(path, header, source, own);
    if (!packet_.trust.ok) {
      fd.Reset();
      SetAside(path);
      Problem(kExitDataErr);
      return;
    }
    TossedPacket c;
    c.path = path;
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
      if (held_.size() >= kMaxHeldCopies) ScanThenForward(path, header);
    }
    fd.Reset();
    ScanThenForward(path, header);
    if (r == PacketReader::Result::kDamaged) {
      c.damaged = true;
      c.damage_offset = reader.error_offset();
      c.damage = reader.error();
    }
    // The messages of a packet are written without a sync each. They go into the files now; the
    // syncs run while the next packets are tossed, and only after them is the packet removed and
    // does the duplicate list say its messages are in.
    for (const std::string& base_path : packet_.touched) {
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
    FinishForwarding(&c);
    commits_.Add(std::move(c));
    SaveMarks();
  }

  // Waits for the packets whose syncs are still running.
  void Drain() {
    commits_.Drain();
    RecordRemainingRecovered();
    SaveMarks();
  }

  // Ends the scan the import ran (Import.Scan): its positions saved, carried files decoded, and
  // every plug-in told that the run is over (routex draws its trees), as after `scan`.
  void FinishScan() {
    if (scan_ == nullptr) return;
    scan_->Finish();
    BroadcastToPlugins(kSvcMessage256);
    if (scan_->AnyFailed()) Problem(kExitIoErr);
  }

  // The run in numbers, in the log and on the console: messages tossed (into BadArea among
  // them), duplicates, then each area that took messages and each link that got copies.
  void LogSummary() const {
    k::Log("import.summary", {std::to_string(run_.tossed), std::to_string(run_.dupes),
                              std::to_string(run_.bad_area)});
    for (const auto& [tag, n] : run_.by_area)
      k::Log("import.summary.area", {tag, std::to_string(n)});
    for (const auto& [link, n] : outgoing_.added())
      k::Log("import.summary.link", {link, std::to_string(n)});
  }

  // The day's traffic gets this run's counts (one write); copies written for the links are the
  // links' messages out.
  void SaveStats() {
    for (const auto& [link, n] : outgoing_.added()) {
      TrafficCounts& out = stats_.Of(TrafficKind::kLink, link);
      out.out += n;
      out.bytes_out += outgoing_.added_bytes(link);
    }
    stats_.Save(time(nullptr));
  }

  // The areas that took messages in this run.
  std::vector<MessageArea> AreasTossedInto() const {
    std::vector<MessageArea> out;
    for (const auto& [tag, n] : run_.by_area)
      if (const MessageArea* a = FindMessageArea(areas_, tag); a != nullptr) out.push_back(*a);
    return out;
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
      files::UniqueFd closing(fd);
      return NotAFile(path, st.st_mode, named);
    }
    return fd;  // O_NONBLOCK changes nothing for the reads of a regular file
  }

  int NotAFile(const std::string& path, mode_t mode, bool named) {
    k::Log("import.not.file", {path, FileKindText(mode)});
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
    size_t found = 0;
    for (const auto& [path, mark] : marks_.all()) {
      auto known = by_path.find(path);
      if (known == by_path.end()) continue;
      const MessageArea& area = *known->second;
      // Opened only for this look and closed again: a node may have hundreds of areas.
      BaseStatus status;
      std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &status);
      if (base == nullptr) continue;
      size_t before = found;
      StoredMessage m;
      for (uint32_t n : base->NumbersAfter(mark)) {
        if (!base->Read(n, &m).ok) continue;
        uint64_t hash = DupeStore::HashOf(TossedTag(area, m, bad_area), m);
        if (dupes_.Seen(hash) || !recovered_.emplace(hash, Recovered{path, n}).second) continue;
        pending_[path].insert(n);
        ++found;
      }
      if (found > before) k::Log("import.recovered", {area.tag, std::to_string(found - before)});
    }
  }

  // Messages read back by Recover are recorded as tossed only with the packet that brings them
  // again, after the copies it forwards for them are final (or, when no packet brings them, at
  // the end of the run); until then no mark moves past them, so that a run killed again reads
  // them back again and nothing is lost for the links.
  void RecordRecovered(const TossedPacket& c, bool keep) {
    if (keep) return;
    for (uint64_t hash : c.recovered) {
      auto it = recovered_.find(hash);
      if (it == recovered_.end()) continue;
      auto pending = pending_.find(it->second.base);
      if (pending != pending_.end()) {
        pending->second.erase(it->second.number);
        if (pending->second.empty()) pending_.erase(pending);
      }
      dupes_.Add(hash);
      recovered_.erase(it);
    }
  }

  // At the end of the run: recovered messages no packet brought again are recorded as tossed, so
  // that their packet, should it come later, brings nothing in twice.
  void RecordRemainingRecovered() {
    if (recovered_.empty() || forwarding_broken_ || commits_.outgoing_failed()) return;
    std::vector<uint64_t> rest;
    for (const auto& [hash, where] : recovered_) rest.push_back(hash);
    std::string error;
    if (!DupeStore::AppendToFile(dupes_.path(), rest, &error)) {
      k::Log("import.dupes.unwritable", {error});
      return;
    }
    for (uint64_t hash : rest) dupes_.Add(hash);
    if (!dupes_.Appended(rest.size(), {}, &error)) k::Log("import.dupes.unwritable", {error});
    recovered_.clear();
    pending_.clear();
  }

  // A packet whose syncs are done: removed, or kept, or set aside when it was damaged. The marks
  // of the bases it wrote to move on past its messages.
  void Finished(const TossedPacket& c, bool keep, const std::set<std::string>& failed) {
    RecordRecovered(c, keep);
    // After copies for the links failed, the marks stay: the next run reads the messages stored
    // since back, and forwards those whose copies were lost.
    for (const auto& [base_path, stored] : c.highest) {
      if (forwarding_broken_ || commits_.outgoing_failed()) break;
      if (failed.count(base_path) != 0) continue;
      uint32_t highest = stored;
      if (auto pending = pending_.find(base_path); pending != pending_.end())
        highest = std::min(highest, *pending->second.begin() - 1);
      if (marks_.Get(base_path).value_or(0) >= highest) continue;
      marks_.Set(base_path, highest);
      marks_moved_ = true;
    }
    const Totals& t = c.totals;
    messages_ += t.tossed + t.dupes + t.bad_area;
    run_.tossed += t.tossed;
    run_.dupes += t.dupes;
    run_.bad_area += t.bad_area;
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

  Trust Trusted(const std::string& path, const PacketHeader& header, InboundKind source, bool own) {
    Trust t;
    if (own) {
      t.ok = t.own = true;
      return t;
    }
    const LinkInfo* link = FindLink(header.orig);
    if (source == InboundKind::kInsecure) {
      // A session without a password proves nothing: only a Link that has none may bring
      // echomail this way; anyone may send netmail to us.
      t.ok = true;
      t.restricted = !InsecureTakenFrom(link, PasswordUse::kPacket);
      return t;
    }
    if (link == nullptr) {
      if (k::CfgGetBool("Import.Insecure")) {
        t.ok = true;
        return t;
      }
      k::Log("import.link.unknown", {path, Addr2Str(header.orig)});
      return t;
    }
    if (!PasswordMatches(*link, PasswordUse::kPacket, header.password)) {
      k::Log("import.password.bad", {path, Addr2Str(header.orig)});
      return t;
    }
    t.ok = true;
    t.proven = !link->password.empty();
    return t;
  }

  // After a packet is tossed: whether it forwarded. Its copies stay in the open packets for the
  // links; a commit round closes them (CloseOutgoing) and makes them final after the bases are
  // synced, before the packets are removed and their messages recorded as tossed.
  void FinishForwarding(TossedPacket* c) {
    c->forwarded = packet_.forwarded;
    if (!packet_.forward_failed) return;
    // Nothing of it is taken as tossed: the kept packet is tossed again by the next run.
    c->keep = true;
    for (const std::string& base : packet_.touched) c->failed_bases.insert(base);
    c->failed_bases.insert(kTransitKey);
    forwarding_broken_ = true;
  }

  // Closes the packets for the links for a commit round. Once a copy could not be written, none of
  // the packets is finished: the round's inbound packets are kept, and the next run sends them.
  bool CloseOutgoing(std::shared_ptr<OutgoingPackets::Batch>* batch) {
    if (outgoing_.empty()) return !forwarding_broken_;
    std::string error;
    if (!outgoing_.CloseAll(batch, &error)) {
      k::Log("forward.write.failed", {GatherDirectory(), error});
      forwarding_broken_ = true;
    }
    if (forwarding_broken_) batch->reset();
    return !forwarding_broken_;
  }

  // Passes an echomail message tossed into `area` on to the area's other links.
  void ForwardEcho(const std::string& path, const PacketHeader& header, const MessageArea& area,
                   const std::string& tag, const StoredMessage& s, uint16_t cost) {
    const ConfigBlock* block = BlockOf(area.block);
    if (block == nullptr || packet_.forward_failed) return;
    PackedFields fields = PackedFieldsOf(s, cost);
    std::string error;
    ForwardResult r = forwarder_.Forward(*block, packet_.trust.own ? nullptr : &header.orig, fields,
                                         s.lines, &error, packet_.trust.proven);
    if (r == ForwardResult::kForwarded) packet_.forwarded = true;
    if (r == ForwardResult::kLoop) {
      k::Log("import.loop", {path, tag, s.from_name, s.subject});
    } else if (r == ForwardResult::kFailed) {
      k::Log("forward.write.failed", {path, error});
      packet_.forward_failed = true;
    }
  }

  // A file system that cannot be watched makes every later round sync each file on its own.
  void WatchFileSystem(const std::string& path) {
    if (file_systems_.empty() && watch_failed_) return;
    if (file_systems_.Watch(path) != 0) {
      file_systems_ = FileSystemSync{};
      watch_failed_ = true;
    }
  }

  MessageBase* BaseOf(const MessageArea& area) {
    auto it = bases_.find(area.path);
    if (it != bases_.end()) return it->second.get();
    BaseStatus status;
    std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &status);
    if (base == nullptr) {
      k::Log("import.base.error", {area.tag, status.file, status.reason});
    } else {
      struct stat st {};
      bool folder = stat(area.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // *.MSG
      WatchFileSystem(folder ? area.path : files::FolderOf(area.path));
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

  // The sender link carries the area (its Links key names it).
  bool Carries(const MessageArea& area, const FtnAddress& sender) {
    const ConfigBlock* block = BlockOf(area.block);
    return block != nullptr && CarriesArea(forwarder_.LinksOf(*block), sender);
  }

  bool ReadOnlyOn(const MessageArea& area, const FtnAddress& sender) {
    const ConfigBlock* block = BlockOf(area.block);
    return block != nullptr && ReadOnlyOn(*block, sender);
  }

  // The area's read-only links, read once a run like its links (a hub's areas have many).
  bool ReadOnlyOn(const ConfigBlock& block, const FtnAddress& sender) {
    auto it = read_only_.find(&block);
    if (it == read_only_.end()) it = read_only_.emplace(&block, ReadOnlyAreaLinks(block)).first;
    return std::find(it->second.begin(), it->second.end(), sender) != it->second.end();
  }

  // The passthrough area of a tag, looked up once a run (a hub carries thousands of them).
  const ConfigBlock* PassthroughArea(const std::string& tag) {
    if (tag.empty()) return nullptr;
    std::string key = UpperText(tag);
    auto it = passthrough_.find(key);
    if (it == passthrough_.end() || it->second == nullptr)
      it = passthrough_.insert_or_assign(key, FindPassthroughArea(tag)).first;
    return it->second;
  }

  // Echomail of a passthrough area: not stored, only passed on to the area's other links (a
  // duplicate or a loop goes nowhere). Its record goes with the transit netmail's, once its copies
  // are final. false when a copy could not be written (the packet is kept).
  bool PassThrough(const std::string& path, const PacketHeader& header, const ConfigBlock& block,
                   const std::string& tag, PacketMessage& m, StoredMessage& s,
                   TossedPacket* packet) {
    // Hashed as a stored message is: without its AREA line.
    std::string area_line = std::move(m.lines.front());
    m.lines.erase(m.lines.begin());
    s.lines = std::move(m.lines);
    uint64_t hash = DupeStore::HashOf(tag, s);
    s.lines.insert(s.lines.begin(), std::move(area_line));
    auto restore = [&] { m.lines = std::move(s.lines); };
    if (dupes_.Seen(hash)) {
      ++packet->totals.dupes;
      k::Log("import.dupe", {path, tag, s.from_name, s.subject});
      restore();
      return true;
    }
    if (packet_.forward_failed) {
      restore();
      return false;
    }
    std::string error;
    ForwardResult r =
        forwarder_.Forward(block, packet_.trust.own ? nullptr : &header.orig,
                           PackedFieldsOf(s, m.cost), s.lines, &error, packet_.trust.proven);
    restore();
    switch (r) {
      case ForwardResult::kFailed:
        k::Log("forward.write.failed", {path, error});
        packet_.forward_failed = true;
        return false;
      case ForwardResult::kLoop:
        k::Log("import.loop", {path, tag, s.from_name, s.subject});
        break;
      case ForwardResult::kNoRecipient:
        k::Log("import.passthrough.nowhere", {path, tag, s.from_name, s.subject});
        break;
      case ForwardResult::kForwarded:
        packet_.forwarded = true;
        break;
    }
    dupes_.Add(hash);
    packet->hashes.emplace_back(kTransitKey, hash);
    ++packet->totals.tossed;
    return true;
  }

  // Netmail for another node goes into the packet for the link the Route rules name, with our
  // Via line; false when it could not be written (the packet is kept).
  bool RouteNetmail(const std::string& path, const LinkInfo& link, PacketMessage& m,
                    StoredMessage& s, TossedPacket* packet) {
    s.lines = std::move(m.lines);
    uint64_t hash = DupeStore::HashOf("NETMAIL", s);
    if (dupes_.Seen(hash)) {
      ++packet->totals.dupes;
      k::Log("import.dupe", {path, "NETMAIL", s.from_name, s.subject});
      m.lines = std::move(s.lines);
      return true;
    }
    PackedFields fields = PackedFieldsOf(s, m.cost);
    fields.attributes = m.attributes;  // as they came, not as a base would keep them
    s.lines.push_back(ViaLine(OurAkaFor(link.address), time(nullptr)));
    std::string head =
        PackedMessageHead(FtnAddress{0, m.orig_net, m.orig_node, 0},
                          FtnAddress{0, m.dest_net, m.dest_node, 0}, m.attributes, m.cost);
    std::string tail = PackedMessageTail(fields, s.lines, s.lines.size());
    s.lines.pop_back();
    m.lines = std::move(s.lines);
    char letter = TransitNetmailLetter(link);
    std::string error;
    if (!outgoing_.Add(link, letter, head, tail, &error)) {
      k::Log("forward.write.failed", {path, error});
      packet_.forward_failed = true;
      return false;
    }
    packet_.forwarded = true;
    k::Log("import.netmail.routed",
           {path, Addr2Str(s.to), Addr2Str(link.address), std::string(1, letter)});
    dupes_.Add(hash);
    packet->hashes.emplace_back(kTransitKey, hash);
    ++packet->totals.tossed;
    return true;
  }

  // Writes one message into its base, or passes netmail for others on; false when it could not be
  // placed (the packet is kept).
  bool Toss(const std::string& path, const PacketHeader& header, PacketMessage& m,
            TossedPacket* packet) {
    Totals* t = &packet->totals;
    // The traffic of the day (stats): what each link sent, counted as it comes.
    uint64_t size = TextBytes(m.lines);
    TrafficCounts* from_link =
        packet_.trust.own ? nullptr : &stats_.Of(TrafficKind::kLink, Addr2Str(header.orig));
    if (from_link != nullptr) {
      ++from_link->in;
      from_link->bytes_in += size;
    }
    StoredMessage s;
    s.from_name = std::move(m.from_name);
    s.to_name = std::move(m.to_name);
    s.subject = std::move(m.subject);
    s.date_text = std::move(m.date_text);
    // What a toss clears: a tossed message was not written here (Local) and is not to be sent
    // (Sent, Crash, Hold), so that export never takes it for a reader's new message.
    s.attributes = m.attributes & ~(kAttrCrash | kAttrHold | kAttrSent | kAttrLocal);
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
      if (OurAddresses().empty() || IsOurAddress(s.to)) {
        s.attributes &= ~(kAttrKillSent | kAttrFileRequest | kAttrInTransit);
        s.attributes |= kAttrPrivate;
        area = NetmailArea(areas_);
      } else if (packet_.trust.restricted) {
        k::Log("import.insecure.refused", {path, tag, Addr2Str(header.orig)});
      } else {
        FtnAddress via;
        const LinkInfo* link = NetmailLink(s.to, &via);
        // Mail that passed here before, or that would go straight back to the link it came
        // from, is in a loop (two nodes routing to each other, say): it stays here for the
        // sysop instead of going round again.
        if (link != nullptr && CarriesOurVia(m.lines)) {
          k::Log("import.netmail.loop.via", {path, Addr2Str(s.to), Addr2Str(link->address)});
        } else if (link != nullptr && link->address == header.orig) {
          k::Log("import.netmail.loop.back", {path, Addr2Str(s.to), Addr2Str(link->address)});
        } else if (link != nullptr) {
          return RouteNetmail(path, *link, m, s, packet);
        } else {
          k::Log("import.netmail.noroute",
                 {path, Addr2Str(s.to), via.zone == 0 ? "" : Addr2Str(via)});
        }
        s.attributes |= kAttrInTransit;
        area = NetmailArea(areas_);
      }
    } else {
      if (!EchomailOrigin(m.lines, &s.from)) s.from = header.orig;
      // An empty tag names no area, and echomail never goes into the netmail area, whatever
      // tag it claims.
      const MessageArea* found = tag.empty() ? nullptr : FindMessageArea(areas_, tag);
      area = found != nullptr && !found->netmail ? found : nullptr;
      const ConfigBlock* passthrough = found == nullptr ? PassthroughArea(tag) : nullptr;
      // An unknown tag may create its area, from a link allowed to (never from the insecure
      // inbound, whose senders are not known for sure).
      if (found == nullptr && passthrough == nullptr && !tag.empty() && !packet_.trust.restricted) {
        area = AutoCreateForToss(tag, header.orig, &areas_);
        if (area == nullptr) passthrough = PassthroughArea(tag);  // the template's Type
      }
      if (passthrough != nullptr) {
        if (packet_.trust.restricted) {
          k::Log("import.insecure.refused", {path, tag, Addr2Str(header.orig)});
        } else if (!packet_.trust.own &&
                   !CarriesArea(forwarder_.LinksOf(*passthrough), header.orig)) {
          k::Log("import.area.notlinked", {path, tag, Addr2Str(header.orig)});
        } else if (!packet_.trust.own && ReadOnlyOn(*passthrough, header.orig)) {
          k::Log("import.area.readonly", {path, tag, Addr2Str(header.orig)});
        } else {
          return PassThrough(path, header, *passthrough, tag, m, s, packet);
        }
      } else if (area != nullptr && packet_.trust.restricted) {
        k::Log("import.insecure.refused", {path, tag, Addr2Str(header.orig)});
        area = nullptr;
      } else if (area != nullptr && !packet_.trust.own && !Carries(*area, header.orig)) {
        k::Log("import.area.notlinked", {path, tag, Addr2Str(header.orig)});
        area = nullptr;
      } else if (area != nullptr && !packet_.trust.own && ReadOnlyOn(*area, header.orig)) {
        // A read-only link gets the area's mail but may not post to it.
        k::Log("import.area.readonly", {path, tag, Addr2Str(header.orig)});
        area = nullptr;
      }
    }
    std::string area_line;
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
      area_line = std::move(m.lines.front());
      m.lines.erase(m.lines.begin());
    }
    // Echomail stored in its area goes on to the area's other links, when it has any.
    const ConfigBlock* area_block = s.netmail || to_bad_area ? nullptr : BlockOf(area->block);
    bool forward =
        area_block != nullptr &&
        forwarder_.HasOtherLinks(*area_block, packet_.trust.own ? nullptr : &header.orig);
    s.lines = std::move(m.lines);
    uint64_t hash = DupeStore::HashOf(tag, s);
    auto recovered = recovered_.find(hash);
    if (dupes_.Seen(hash) || recovered != recovered_.end()) {
      ++t->dupes;
      ++stats_.Of(TrafficKind::kArea, to_bad_area ? tag : area->tag).dupes;
      if (from_link != nullptr) ++from_link->dupes;
      k::Log("import.dupe", {path, tag, s.from_name, s.subject});
      if (recovered != recovered_.end() && !recovered_taken_.count(hash)) {
        // A killed run stored it, and its copies for the links were lost with that run: it is not
        // stored again, but it is forwarded, and recorded as tossed with this packet.
        recovered_taken_.insert(hash);
        packet->hashes.emplace_back(recovered->second.base, hash);
        packet->recovered.push_back(hash);
        if (forward) {
          s.lines.insert(s.lines.begin(), std::move(area_line));
          ForwardEcho(path, header, *area, tag, s, m.cost);
          m.lines = std::move(s.lines);
        }
      }
      return true;
    }
    MessageBase* base = BaseOf(*area);
    if (base == nullptr) return false;
    packet_.touched.insert(area->path);
    uint32_t number = 0;
    BaseStatus st = base->Append(s, &number);
    if (!st.ok) {
      m.lines = std::move(s.lines);
      k::Log("import.base.error", {area->tag, st.file, st.reason});
      packet->failed_bases.insert(area->path);
      return false;
    }
    dupes_.Add(hash);
    packet->hashes.emplace_back(area->path, hash);
    if (to_bad_area) ++t->bad_area;
    ++t->tossed;
    if (to_bad_area) {
      ++stats_.Of(TrafficKind::kArea, tag).bad;
      if (from_link != nullptr) ++from_link->bad;
    } else {
      TrafficCounts& in = stats_.Of(TrafficKind::kArea, area->tag);
      ++in.in;
      in.bytes_in += size;
    }
    ++run_.by_area[area->tag];
    if (scan_ != nullptr) scan_areas_.insert(static_cast<size_t>(area - areas_.data()));
    if (forward) {
      // The copy for the links is the message as it arrived, not what the base made of it.
      s.lines.insert(s.lines.begin(), std::move(area_line));
      if (scan_ != nullptr) {
        // It waits for the rules.
        held_.push_back({static_cast<size_t>(area - areas_.data()), tag, s, m.cost, number});
      } else {
        ForwardEcho(path, header, *area, tag, s, m.cost);
      }
    }
    m.lines = std::move(s.lines);  // its room serves the next message
    return true;
  }

  // With Import.Scan: the areas the packet wrote to are scanned, and the messages held for the
  // links go on only when the rules kept them; a rule's rewrite changes our base, never what the
  // next hop gets. A message the scan did not reach (its area stopped at a base that would not
  // take a change) is not passed on either: it waits in the base, unscanned, and is logged.
  void ScanThenForward(const std::string& path, const PacketHeader& header) {
    if (scan_ == nullptr || scan_areas_.empty()) return;
    {
      ScopedAddedMessageSink sink([this](AddedMessage&& m) { scan_->OnAdded(std::move(m)); });
      for (size_t i : scan_areas_) {
        MessageArea area = areas_[i];  // the scan may create areas: the list may move
        scan_->ScanArea(area);
      }
    }
    scan_areas_.clear();
    for (HeldCopy& h : held_) {
      const MessageArea& area = areas_[h.area];
      switch (scan_->OutcomeOf(area.path, h.number)) {
        case ScanRun::Outcome::kKept:
          ForwardEcho(path, header, area, h.tag, h.message, h.cost);
          break;
        case ScanRun::Outcome::kKilled:
          k::Log("import.scan.killed", {path, h.tag, std::to_string(h.number)});
          break;
        case ScanRun::Outcome::kNotScanned:
          k::Log("import.scan.withheld", {path, h.tag, std::to_string(h.number)});
          break;
      }
    }
    held_.clear();
    scan_->ForgetOutcomes();
  }

  std::vector<MessageArea> areas_;
  // Passthrough areas by upper-case tag; nullptr: no such area (yet).
  std::unordered_map<std::string, const ConfigBlock*> passthrough_;
  std::map<const ConfigBlock*, std::vector<FtnAddress>> read_only_;
  // Import.Scan: the scan run, the areas the packet wrote to since the last scan, and the copies
  // for the links that wait for it (at most kMaxHeldCopies, so that a huge packet is scanned and
  // passed on in parts).
  static constexpr size_t kMaxHeldCopies = 1000;
  struct HeldCopy {
    size_t area;  // in areas_
    std::string tag;
    StoredMessage message;  // as it arrived, its AREA line first
    uint16_t cost = 0;
    uint32_t number = 0;  // in the area's base
  };
  std::unique_ptr<ScanRun> scan_;
  std::set<size_t> scan_areas_;
  std::vector<HeldCopy> held_;
  DupeStore dupes_;
  ImportMarks marks_;
  bool marks_moved_ = false;
  std::map<std::string, std::unique_ptr<MessageBase>> bases_;
  // What is known of the packet being tossed; made anew for each packet.
  struct PacketInHand {
    Trust trust;
    std::set<std::string> touched;  // bases it wrote to
    bool forward_failed = false;    // a copy of it for a link could not be written
    bool forwarded = false;         // it wrote copies for the links
  };
  PacketInHand packet_;
  OutgoingPackets outgoing_;  // copies for the links of the packets of a commit round
  EchoForwarder forwarder_{&outgoing_};
  bool forwarding_broken_ = false;  // a copy for a link of some packet of this run failed
  bool stop_logged_ = false;
  // Messages of a killed run found in the bases: forwarded when their packet comes again.
  struct Recovered {
    std::string base;
    uint32_t number;
  };
  std::unordered_map<uint64_t, Recovered> recovered_;
  std::unordered_set<uint64_t> recovered_taken_;       // brought again by a packet of this run
  std::map<std::string, std::set<uint32_t>> pending_;  // by base: numbers not yet recorded
  int exit_code_ = kExitOk;
  struct RunTotals {
    uint64_t tossed = 0, dupes = 0, bad_area = 0;
    std::map<std::string, uint64_t> by_area;  // messages stored, by area tag
  };
  RunTotals run_;
  TrafficCounter stats_;
  uint64_t messages_ = 0;  // of the packets finished so far, for the progress line
  FileSystemSync file_systems_;
  bool watch_failed_ = false;
  ImportCommits commits_{
      &dupes_,
      [this](const TossedPacket& p, bool keep, const std::set<std::string>& failed) {
        Finished(p, keep, failed);
      },
      [this](std::shared_ptr<OutgoingPackets::Batch>* batch) { return CloseOutgoing(batch); },
      &file_systems_};
};

// Bundles are unpacked and their packets go through the same tosser as the inbound's.
BundleToss BundleTossFor(Tosser& tosser) {
  return {[&tosser](const std::string& p) { tosser.Packet(p, /*named=*/false); },
          [&tosser] { tosser.Drain(); }, [](const std::string& p) { SetAside(p); }};
}

}  // namespace

int CmdImport(const CommandArgs& args) {
  // Import and scan write the same bases: one run at a time.
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;
  std::vector<std::string> packets = PacketsToImport(args);
  std::vector<std::string> bundles;
  if (args.empty())
    bundles = InboundBundles();
  else
    TakeNamedBundles(&packets, &bundles);
  Tosser tosser;
  if (!tosser.Start()) return kExitIoErr;
  k::Log("import.start", {std::to_string(packets.size())});
  ProgressLine progress;
  size_t done = 0;
  auto progress_text = [&] {
    double seconds = progress.Elapsed();
    uint64_t rate = seconds > 0 ? static_cast<uint64_t>(tosser.messages() / seconds) : 0;
    return "import: " + GroupedNumber(done) + "/" + GroupedNumber(packets.size()) + " packets, " +
           GroupedNumber(tosser.messages()) + " messages, " + GroupedNumber(rate) + " msg/s";
  };
  int bundled = TossLeftoverUnpacks(BundleTossFor(tosser));
  const std::time_t now = std::time(nullptr);
  int unfinished = kExitOk;
  for (const std::string& p : packets) {
    if (LeaveUnfinished(p, FileKind::kPacket, now)) {
      // The mailer is still writing it; a packet the sysop named makes the exit code.
      if (!args.empty()) unfinished = kExitTempFail;
      ++done;
      continue;
    }
    tosser.Packet(p, /*named=*/!args.empty());
    ++done;
    if (progress.Due()) progress.Show(progress_text());
  }
  int code = TossBundles(bundles, BundleTossFor(tosser));
  if (bundled == kExitOk) bundled = code;
  tosser.Drain();
  tosser.FinishScan();
  tosser.LogSummary();
  tosser.SaveStats();
  if (!packets.empty()) progress.Finish(progress_text());
  // Replies are linked into threads while the run lock is still held.
  int linked = k::CfgGetBool("Import.Link") ? LinkAreas(tosser.AreasTossedInto(), false) : kExitOk;
  // AreaFix requests tossed into the netmail area are answered; the replies wait in LocalInbound
  // for the next import, which routes them like any other netmail.
  ProcessAreafixRequests();
  // Files of file echoes arrive beside the packets; a run given packets by name leaves them.
  int tics = args.empty() ? ImportInboundTics(std::time(nullptr)) : kExitOk;
  // What the toss gathered for the links goes out even when some packet had a problem; the
  // first problem makes the exit code.
  int moved = MoveGatheredMail();
  for (int c : {tosser.exit_code(), bundled, tics, moved, unfinished, linked})
    if (c != kExitOk) return c;
  return kExitOk;
}

}  // namespace tv::kernel
