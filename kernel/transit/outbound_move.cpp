// Moving what a run gathered for each link into the Binkley-style outbound. Every step leaves the
// gathered file where it is until the outbound holds its mail on the disk, so a run killed at any
// moment loses nothing; the steps are ordered so that doing one again does no harm either (a
// packet added to a bundle again replaces itself, a path listed again is not listed twice).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/exit_codes.h"
#include "kernel/file_system_sync.h"
#include "kernel/fs_ops.h"
#include "kernel/transit/bso.h"
#include "kernel/transit/busy_flag.h"
#include "kernel/transit/flow_file.h"
#include "kernel/transit/links.h"
#include "kernel/transit/move_gathered.h"
#include "kernel/transit/outbound_move.h"
#include "kernel/transit/pack_jobs.h"
#include "kernel/transit/pack_journal.h"
#include "kernel/transit/packet_append.h"
#include "kernel/transit/packet_join.h"
#include "kernel/transit/zip_bundle.h"
#include "trelvane/archiver_client.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// How long a run waits for an archiver that a killed run left working on a link's bundle before it
// leaves the link's mail for the next run.
constexpr std::chrono::seconds kOrphanWait{120};

// Gathered packets below this size are joined before they go out unpacked (LinkMover::JoinSmall).
constexpr uint64_t kJoinBelow = uint64_t{1} << 20;

constexpr Flavour kFlavours[] = {Flavour::kNormal, Flavour::kCrash, Flavour::kHold,
                                 Flavour::kDirect, Flavour::kImmediate};

// File names of the outbound are ASCII; lower case is what we write.
std::string LowerText(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The link of a gathering folder named Z.N.F.P, or nullptr.
const LinkInfo* LinkOfFolder(const std::string& name) {
  FtnAddress a;
  return ParseLinkFolderName(name, &a) ? FindLink(a) : nullptr;
}

bool IsRegularFile(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// The flavour of a gathered netmail packet HHHHHHHH.Xut, or false for any other name.
bool NetmailFlavour(const std::string& name, Flavour* f) {
  if (name.size() != 12 || name[8] != '.') return false;
  std::string ext = LowerText(name.substr(9));
  if (ext.substr(1) != "ut") return false;
  for (Flavour each : kFlavours) {
    if (NetmailLetter(each) == ext[0]) {
      *f = each;
      return true;
    }
  }
  return false;
}

bool IsGatheredPacket(const std::string& name) {
  return name.size() == 12 && name[8] == '.' && LowerText(name.substr(9)) == "pkt";
}

// A gathered ZIP archive of one packet (outgoing_packets.h).
bool IsGatheredPiece(const std::string& name) {
  return name.size() == 12 && name[8] == '.' && name.substr(9) == "zip";
}

// The bundles a move into the outbound was writing (for links whose bundles the node writes
// itself), kept in the gathering folder as `zip.journal` from before the first bundle is listed
// until the pieces are gone: "bundle PATH" lines, each followed by the "piece NAME" lines that go
// into it, then "end". A run that finds it puts the pieces still there into the same bundles
// (those still listed), where the entries already in are passed over by name: no piece goes into
// two bundles, and none is lost.
constexpr char kZipJournal[] = "zip.journal";

using BundleGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::string ZipJournalText(const BundleGroups& groups) {
  std::string text;
  for (const auto& [bundle, pieces] : groups) {
    text += "bundle " + bundle + "\n";
    for (const std::string& p : pieces) text += "piece " + p + "\n";
  }
  return text + "end\n";
}

BundleGroups ReadZipJournal(const std::string& path) {
  BundleGroups groups;
  std::string text = files::ReadUpTo(path, 1 << 22);
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0) return {};
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("bundle /", 0) == 0) {
      groups.push_back({line.substr(7), {}});
    } else if (line.rfind("piece ", 0) == 0 && !groups.empty()) {
      std::string name = line.substr(6);
      if (IsGatheredPiece(name)) groups.back().second.push_back(name);
    }
  }
  return groups;
}

bool SameContent(const std::string& a, const std::string& b) {
  files::UniqueFd fa(open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  files::UniqueFd fb(open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fa.valid() || !fb.valid()) return false;
  std::vector<char> x(1 << 16), y(1 << 16);
  while (true) {
    size_t gx = 0, gy = 0;
    if (files::ReadAll(fa.get(), x.data(), x.size(), &gx) != 0 ||
        files::ReadAll(fb.get(), y.data(), y.size(), &gy) != 0 || gx != gy)
      return false;
    if (gx == 0) return true;
    if (std::memcmp(x.data(), y.data(), gx) != 0) return false;
  }
}

int SyncFile(const std::string& path) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return errno;
  if (fsync(fd.get()) != 0) return errno;
  return 0;
}

// Copies `from` into a new file `to` (which must not exist), synced: 0 or errno.
int CopyNew(const std::string& from, const std::string& to) {
  std::string temp = files::FolderOf(to) + "/.trelvane-" + files::RandomStem() + ".tmp";
  int e = files::CopyToNewFile(from, temp);
  if (e == 0) e = RenameNoReplace(temp, to);
  if (e != 0) unlink(temp.c_str());
  return e;
}

// One link's outbound files while we hold its busy flag.
class LinkMover {
 public:
  LinkMover(const LinkInfo& link, std::string gather, std::time_t now)
      : link_(link), gather_(std::move(gather)), now_(now), base_(BsoBase(link.address)) {
    folder_ = files::FolderOf(base_);
    flow_ = FlowFile(base_, link.echomail_flavour);
  }

  // Moves the netmail and the unpacked packets, and joins the packets to bundle; the bundling is
  // left to StartPack/PackEnded. 0, or the exit code of the first failure: the rest of the link's
  // files wait for the next run. The busy flag stays taken until this object goes.
  int Begin(const std::vector<std::string>& netmail, const std::vector<std::string>& packets,
            const std::vector<std::string>& pieces) {
    if (int e = files::MakeDirs(folder_); e != 0) {
      k::Log("outbound.dir.failed", {folder_, std::strerror(e)});
      return code_ = kExitCantCreate;
    }
    switch (flag_.Take(BusyFile(base_), ConfiguredStaleRule(), now_)) {
      case BusyFlag::State::kTaken:
        break;
      case BusyFlag::State::kBusy:
        k::Log("outbound.link.busy", {Addr2Str(link_.address), BusyFile(base_)});
        return code_ = kExitOk;
      case BusyFlag::State::kFailed:
        k::Log("outbound.write.failed", {BusyFile(base_), std::strerror(flag_.error())});
        return code_ = kExitIoErr;
    }
    for (const std::string& name : netmail)
      if (int code = Netmail(name); code != kExitOk) return code_ = code;
    // Packets are joined first, up to the link's Packet.Size: one packet (or one archiver run,
    // which rewrites the bundle) for the mail of a run, not one for each round of the import.
    FinishPacketJoin(gather_);
    std::vector<std::string> present;
    for (const std::string& name : packets)
      if (access((gather_ + "/" + name).c_str(), F_OK) == 0) present.push_back(name);
    // A bundle an archiver was making when a run was killed is finished the old way first.
    PackRecord record;
    if (link_.zip_in_process && !ReadPackJournal(gather_, &record))
      return code_ = PackInProcess(present, pieces);
    if (!pieces.empty())
      k::Log("outbound.pieces.kept", {gather_, std::to_string(pieces.size()), link_.packer});
    if (link_.packer.empty()) return code_ = UnpackedAll(JoinSmall(present));
    RemoveUnfinishedRecords();
    if (int code = ResumePack(&present); code != kExitOk) return code_ = code;
    std::vector<std::string> joined = JoinPackets(gather_, present, link_.packet_size);
    to_pack_.insert(to_pack_.end(), joined.begin(), joined.end());
    return code_ = kExitOk;
  }

  // A packet waits to be packed and nothing of this link is being packed now.
  bool WaitsToPack() const { return code_ == kExitOk && job_ == 0 && !to_pack_.empty(); }
  bool Finished() const { return job_ == 0 && (code_ != kExitOk || to_pack_.empty()); }
  int code() const { return code_; }

  // Starts the archiver on the next packet that waits: its job number, or 0 when none was
  // started (nothing left, or a failure that ends this link's bundling: code() tells).
  int StartPack(PackJobs* jobs) {
    while (code_ == kExitOk && !to_pack_.empty()) {
      std::string gathered = gather_ + "/" + to_pack_.front();
      to_pack_.pop_front();
      std::string bundle = std::exchange(resumed_, {});
      struct stat st {};
      if (!IsRegularFile(gathered, &st)) continue;
      if (!archiver::ArchiverDefined(link_.packer)) {
        k::Log("outbound.packer.unknown", {Addr2Str(link_.address), link_.packer});
        code_ = kExitIoErr;
        break;
      }
      if (bundle.empty())
        bundle = CurrentBundle(static_cast<uint64_t>(st.st_size), ReadFlowFile(flow_));
      if (bundle.empty()) {
        k::Log("outbound.bundle.full", {Addr2Str(link_.address), folder_});
        code_ = kExitCantCreate;
        break;
      }
      // The bundle is recorded and listed before the archiver starts: a run killed now leaves
      // it listed, and the next run puts the packet into this bundle again, whatever the day or
      // its size.
      const std::string name = gathered.substr(gather_.size() + 1);
      if (int e = WritePackJournal(gather_, {bundle, name}); e != 0) {
        code_ = WriteFailed(gather_ + "/" + kPackJournal, e);
        break;
      }
      if (int code = List('#', bundle); code != kExitOk) {
        code_ = code;
        break;
      }
      // The packet goes in under its gathered name: added again after a crash it replaces itself.
      archiver::PreparedCommand command;
      if (archiver::PreparePackFile(link_.packer, bundle, gathered, &command))
        job_ = jobs->Start(command);
      if (job_ == 0) {
        k::Log("outbound.pack.failed", {gathered, bundle, link_.packer});
        code_ = kExitIoErr;
        break;
      }
      packing_ = gathered;
      bundle_ = bundle;
      return job_;
    }
    return 0;
  }

  // The archiver run StartPack started has ended with `exit_code`.
  void PackEnded(int exit_code) {
    job_ = 0;
    struct stat made {};
    if (exit_code != 0 || !IsRegularFile(bundle_, &made) || made.st_size == 0) {
      k::Log("outbound.pack.failed", {packing_, bundle_, link_.packer});
      code_ = kExitIoErr;
      return;
    }
    if (int e = SyncFile(bundle_); e != 0) {
      code_ = WriteFailed(bundle_, e);
      return;
    }
    if (int e = files::SyncFolder(folder_); e != 0) {
      code_ = WriteFailed(folder_, e);
      return;
    }
    k::Log("outbound.packed", {packing_, bundle_});
    if (Done(packing_)) RemovePackJournal(gather_);
  }

 private:
  // The link's gathered mail into its bundles, written here (zip_bundle.h): the pieces (and any
  // plain packet gathered before, deflated now) in the order they were gathered, as many to a
  // bundle as Bundle.Size lets in. A handful of syncs a link, whatever the number of bundles: the
  // journal, the flow file and every new bundle are written and synced together; the bundles get
  // their names and are synced; the pieces go and are synced; the journal goes.
  int PackInProcess(const std::vector<std::string>& packets, std::vector<std::string> pieces) {
    FileSystemSync sync;
    for (const std::string& path : {folder_, gather_})
      if (int e = sync.Watch(path); e != 0) return WriteFailed(path, e);
    for (const std::string& name : packets) {
      std::string piece;
      if (int code = PacketToPiece(name, &piece); code != kExitOk) return code;
      if (!piece.empty()) pieces.push_back(piece);
    }
    std::sort(pieces.begin(), pieces.end());
    const std::string base_name = BundleBaseName(OurAkaFor(link_.address), link_.address);
    // Temporary bundles a run left when it was killed.
    for (const std::string& name : files::NamesInFolder(folder_))
      if (name.rfind("." + base_name, 0) == 0 && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".tmp") == 0)
        unlink((folder_ + "/" + name).c_str());
    const std::string journal = gather_ + "/" + kZipJournal;
    std::vector<FlowLine> listed = ReadFlowFile(flow_);
    BundleGroups groups;
    std::set<std::string> taken;
    // What a killed run was putting into a bundle still listed goes there first.
    for (auto& [bundle, names] : ReadZipJournal(journal)) {
      if (!ListedAnywhere(bundle)) continue;
      std::vector<std::string> still;
      for (const std::string& n : names) {
        auto at = std::find(pieces.begin(), pieces.end(), n);
        if (at == pieces.end()) continue;
        still.push_back(n);
        pieces.erase(at);
      }
      if (still.empty()) continue;
      k::Log("outbound.pack.resumed", {gather_ + "/" + still.front(), bundle});
      taken.insert(bundle);
      groups.push_back({bundle, std::move(still)});
    }
    uint64_t room = 0;  // left in the last group's bundle
    size_t entries = 0;
    bool open_group = false;
    for (const std::string& name : pieces) {
      struct stat st {};
      if (!IsRegularFile(gather_ + "/" + name, &st)) continue;
      uint64_t size = static_cast<uint64_t>(st.st_size);
      if (open_group && size <= room && entries < zip::kMaxEntries) {
        groups.back().second.push_back(name);
        room -= size;
        ++entries;
        continue;
      }
      std::string bundle = CurrentBundle(size, listed, taken);
      if (bundle.empty()) {
        k::Log("outbound.bundle.full", {Addr2Str(link_.address), folder_});
        if (groups.empty()) return kExitCantCreate;
        break;  // the rest waits for the next run, or the next day's names
      }
      taken.insert(bundle);
      struct stat held {};
      uint64_t has = lstat(bundle.c_str(), &held) == 0 ? static_cast<uint64_t>(held.st_size) : 0;
      uint64_t limit = link_.bundle_size != 0 ? link_.bundle_size : zip::kMaxBytes / 2;
      room = limit > has + size ? limit - has - size : 0;
      entries = 1;
      open_group = true;
      groups.push_back({bundle, {name}});
    }
    if (groups.empty()) {
      // A journal a run killed after its last step left: every piece it names is in a bundle.
      unlink(journal.c_str());
      return kExitOk;
    }
    // 1. The journal, the flow file's lines and the new bundles, then one sync.
    std::string error;
    const std::string journal_temp = journal + ".tmp";
    unlink(journal_temp.c_str());
    if (int e = files::WriteNewFile(journal_temp, ZipJournalText(groups)); e != 0)
      return WriteFailed(journal_temp, e);
    if (rename(journal_temp.c_str(), journal.c_str()) != 0) return WriteFailed(journal, errno);
    std::vector<std::string> bundles;
    for (const auto& [bundle, names] : groups) bundles.push_back(bundle);
    if (int e = AddAllToFlowFile(flow_, '#', bundles, false); e != 0) return WriteFailed(flow_, e);
    std::vector<std::string> temps;
    int code = kExitOk;
    for (const auto& [bundle, names] : groups) {
      std::vector<std::string> paths;
      for (const std::string& n : names) paths.push_back(gather_ + "/" + n);
      std::string temp = folder_ + "/." + bundle.substr(bundle.rfind('/') + 1) + ".tmp";
      unlink(temp.c_str());
      struct stat st {};
      bool whole = lstat(bundle.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
      if (int e = zip::MergeIntoBundle(whole ? bundle : "", paths, temp, &error); e != 0) {
        k::Log("outbound.pack.failed", {paths.front(), bundle, error});
        code = kExitIoErr;
        temps.push_back("");
        continue;
      }
      temps.push_back(temp);
    }
    std::string which;
    if (int e = sync.Sync(&which); e != 0) return WriteFailed(which, e);
    // 2. The bundles take their names.
    std::vector<std::string> done;
    for (size_t i = 0; i < groups.size(); ++i) {
      if (temps[i].empty()) continue;
      if (rename(temps[i].c_str(), groups[i].first.c_str()) != 0) {
        code = WriteFailed(groups[i].first, errno);
        unlink(temps[i].c_str());
        continue;
      }
      for (const std::string& n : groups[i].second) {
        auto from = converted_.find(n);
        k::Log("outbound.packed",
               {gather_ + "/" + (from != converted_.end() ? from->second : n), groups[i].first});
        done.push_back(n);
      }
    }
    if (int e = sync.Sync(&which); e != 0) return WriteFailed(which, e);
    // 3. The pieces in a bundle go; then the journal.
    for (const std::string& n : done)
      if (unlink((gather_ + "/" + n).c_str()) != 0 && errno != ENOENT)
        k::Log("outbound.remove.failed", {gather_ + "/" + n, std::strerror(errno)});
    if (int e = sync.Sync(&which); e != 0) return WriteFailed(which, e);
    unlink(journal.c_str());
    return code;
  }

  // A plain packet gathered for a link whose bundles are written here (before an upgrade, or
  // while its Packer was another archiver) becomes a piece of the same stem: *piece its name,
  // "" when it is no file any more.
  int PacketToPiece(const std::string& name, std::string* piece) {
    const std::string path = gather_ + "/" + name;
    struct stat st {};
    if (!IsRegularFile(path, &st)) return kExitOk;
    const std::string done = gather_ + "/" + LowerText(name.substr(0, 8)) + ".zip";
    if (IsRegularFile(done, &st)) {
      // Made by a run killed before it removed the packet: whole (it got its name synced), and
      // among the pieces already.
      unlink(path.c_str());
      converted_[LowerText(name.substr(0, 8)) + ".zip"] = name;
      return kExitOk;
    }
    if (static_cast<uint64_t>(st.st_size) > zip::kMaxBytes / 2) {
      k::Log("outbound.pack.failed", {path, LowerText(name.substr(0, 8)) + ".zip", "too large"});
      return kExitIoErr;
    }
    std::string bytes = files::ReadUpTo(path, static_cast<size_t>(st.st_size));
    if (bytes.empty()) return kExitOk;
    const std::string stem = LowerText(name.substr(0, 8));
    zip::ZipEntryWriter entry(stem + ".pkt", now_);
    std::string out = entry.LocalHeader(), patch, tail;
    if (!entry.Deflate(bytes, &out) || !entry.Finish(&out, &patch, &tail)) {
      k::Log("outbound.pack.failed", {path, stem + ".zip", "deflate"});
      return kExitIoErr;
    }
    out.replace(14, patch.size(), patch);
    out += tail;
    const std::string target = gather_ + "/" + stem + ".zip";
    const std::string temp = gather_ + "/" + stem + ".zip.part";
    unlink(temp.c_str());
    if (int e = files::WriteNewFile(temp, out); e != 0) return WriteFailed(temp, e);
    if (int e = RenameNoReplace(temp, target); e != 0) {
      unlink(temp.c_str());
      return WriteFailed(target, e);
    }
    if (int e = files::SyncFolder(gather_); e != 0) return WriteFailed(gather_, e);
    unlink(path.c_str());
    *piece = stem + ".zip";
    converted_[*piece] = name;
    return kExitOk;
  }

  int WriteFailed(const std::string& file, int error) {
    k::Log("outbound.write.failed", {file, std::strerror(error)});
    return kExitIoErr;
  }

  // The gathered file is in the outbound now: it goes, and its folder is synced so that it does
  // not come back after a crash and go out twice.
  bool Done(const std::string& gathered) {
    if (unlink(gathered.c_str()) != 0 && errno != ENOENT) {
      k::Log("outbound.remove.failed", {gathered, std::strerror(errno)});
      return false;
    }
    return files::SyncFolder(gather_) == 0;
  }

  // Listed, not yet done, in a flow file of the link of any flavour (the Flavour may have
  // changed since the bundle was listed).
  bool ListedAnywhere(const std::string& path) const {
    for (Flavour f : kFlavours)
      if (FlowListed(ReadFlowFile(FlowFile(base_, f)), path)) return true;
    return false;
  }

  // A record a killed run was still writing (its hidden temporary file) holds nothing: the
  // archiver had not started yet.
  void RemoveUnfinishedRecords() {
    for (const std::string& name : files::NamesInFolder(gather_))
      if (name.rfind(".tv-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".part")
        unlink((gather_ + "/" + name).c_str());
  }

  // What a run killed while a packet was being bundled left (pack_journal.h): the packet goes into
  // that bundle again before anything else, and is taken out of `present`, so that no join or other
  // bundle takes it too. 0, or an exit code when the link must wait for the next run.
  int ResumePack(std::vector<std::string>* present) {
    PackRecord r;
    if (!ReadPackJournal(gather_, &r)) return kExitOk;
    // The archiver outlives the run that started it; it must be done with the bundle first.
    if (!WaitForProcessesNaming(r.bundle, kOrphanWait)) {
      k::Log("outbound.pack.running", {r.bundle, Addr2Str(link_.address)});
      return kExitTempFail;
    }
    auto at = std::find(present->begin(), present->end(), r.packet);
    if (at == present->end()) {
      // It went into the bundle and was removed; only the record was left.
      RemovePackJournal(gather_);
      return kExitOk;
    }
    struct stat st {};
    bool exists = lstat(r.bundle.c_str(), &st) == 0;
    bool listed = ListedAnywhere(r.bundle);
    if (listed && (!exists || (S_ISREG(st.st_mode) && st.st_size > 0))) {
      present->erase(at);
      to_pack_.push_front(r.packet);
      resumed_ = r.bundle;
      k::Log("outbound.pack.resumed", {gather_ + "/" + r.packet, r.bundle});
      return kExitOk;
    }
    if (exists && !listed && S_ISREG(st.st_mode) && st.st_size > 0 &&
        files::FolderOf(r.bundle) == folder_) {
      // Finished by the archiver after the mailer had sent what the bundle held before: what it
      // holds now is this packet and what went out already. The packet goes into a new bundle.
      if (unlink(r.bundle.c_str()) != 0) return WriteFailed(r.bundle, errno);
      (void)files::SyncFolder(folder_);
      k::Log("outbound.bundle.removed", {r.bundle, gather_ + "/" + r.packet});
    }
    RemovePackJournal(gather_);
    return kExitOk;
  }

  int Netmail(const std::string& name) {
    Flavour f = link_.netmail_flavour;
    NetmailFlavour(name, &f);
    std::string gathered = gather_ + "/" + name;
    std::string target = NetmailFile(base_, f);
    AppendResult r = AppendPacket(gathered, target);
    switch (r.kind) {
      case AppendResult::kOk:
        k::Log("outbound.netmail.added", {gathered, target});
        Done(gathered);
        return kExitOk;
      case AppendResult::kAlreadyThere:
        Done(gathered);
        return kExitOk;
      case AppendResult::kBadSource:
      case AppendResult::kBadTarget:
        // Appending to or from something that is no packet would spoil both; the files stay as
        // they are for the sysop to look at, and the other mail moves on.
        k::Log("outbound.netmail.bad", {gathered, r.file});
        return kExitOk;
      case AppendResult::kIoError:
        break;
    }
    return WriteFailed(r.file, r.error);
  }

  // The bundle the next packet of `size` bytes goes into: the first of today's names that is
  // free, or holds a bundle still waiting in the flow file with room for it. An empty one (sent
  // and truncated) is passed over while the link may still hold its namesake; "" when every name
  // of the day is taken.
  std::string CurrentBundle(uint64_t size, const std::vector<FlowLine>& listed,
                            const std::set<std::string>& taken = {}) {
    const std::string base_name = BundleBaseName(OurAkaFor(link_.address), link_.address);
    const int wday = LocalWeekday(now_);
    for (int seq = 0; seq < static_cast<int>(kBundleSequence.size()); ++seq) {
      std::string path = folder_ + "/" + BundleFileName(base_name, wday, seq);
      if (taken.count(path) != 0) continue;  // planned for other mail of this run
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return path;
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (st.st_size == 0) {
        if (now_ - st.st_mtime <= kEmptyBundleRest || FlowListed(listed, path)) continue;
        // An archiver refuses to add to an empty file: the new bundle starts without it.
        if (unlink(path.c_str()) != 0) continue;
        k::Log("outbound.bundle.renewed", {path});
        return path;
      }
      // A bundle the flow file does not list is not ours to add to: it may be half sent, or
      // made by a run that stopped before listing it (its packets are still gathered).
      if (!FlowListed(listed, path)) continue;
      if (link_.bundle_size != 0 && static_cast<uint64_t>(st.st_size) + size > link_.bundle_size)
        continue;
      return path;
    }
    return {};
  }

  int List(char prefix, const std::string& path) {
    if (int e = AddToFlowFile(flow_, prefix, path); e != 0) return WriteFailed(flow_, e);
    if (int e = files::SyncFolder(files::FolderOf(flow_)); e != 0) return WriteFailed(flow_, e);
    return kExitOk;
  }

  // The packets that go out unpacked, in order: small ones that follow one another (a run of a
  // few messages each, the last round of a long run) joined up to the link's Packet.Size; a large
  // one goes as it was gathered, since a round's packet for a busy link is already as large as
  // Packet.Size lets it grow, and a join would write every byte of it once more.
  std::vector<std::string> JoinSmall(const std::vector<std::string>& names) {
    const uint64_t limit = link_.packet_size;
    const uint64_t small = limit != 0 ? std::min(kJoinBelow, limit / 2) : kJoinBelow;
    std::vector<std::string> out, run;
    auto flush = [&] {
      if (run.size() > 1) run = JoinPackets(gather_, run, limit);
      out.insert(out.end(), run.begin(), run.end());
      run.clear();
    };
    for (const std::string& name : names) {
      struct stat st {};
      if (IsRegularFile(gather_ + "/" + name, &st) && static_cast<uint64_t>(st.st_size) < small) {
        run.push_back(name);
        continue;
      }
      flush();
      out.push_back(name);
    }
    flush();
    return out;
  }

  // Without a packer the packets themselves go out, listed for removal after sending. They are
  // listed first (the mailer skips a path that names no file, and cannot read the list while we
  // hold the flag) and moved then, so that no moment leaves one in the outbound unlisted. A
  // link's packets take one append to its flow file and a sync of each file system per step,
  // whatever their number.
  int UnpackedAll(const std::vector<std::string>& names) {
    if (names.empty()) return kExitOk;
    FileSystemSync sync;
    for (const std::string& path : {folder_, gather_})
      if (int e = sync.Watch(path); e != 0) return WriteFailed(path, e);
    std::string which;
    struct Move {
      std::string gathered, target;
      bool there = false;  // moved by a run that stopped before removing the gathered copy
    };
    std::vector<Move> moves;
    for (const std::string& name : names) {
      Move m{gather_ + "/" + name, folder_ + "/" + LowerText(name)};
      struct stat st {};
      if (!IsRegularFile(m.gathered, &st)) continue;
      if (lstat(m.target.c_str(), &st) == 0) {
        m.there = S_ISREG(st.st_mode) && SameContent(m.gathered, m.target);
        if (!m.there) {
          // The name is taken in the outbound: the gathered packet gets a new one first, kept
          // from then on, so that a run doing this again finds the same name.
          std::string renamed;
          int e = EEXIST;
          for (int i = 0; i < 16 && e == EEXIST; ++i) {
            renamed = files::RandomStem() + ".pkt";
            if (lstat((folder_ + "/" + renamed).c_str(), &st) == 0) continue;
            e = RenameNoReplace(m.gathered, gather_ + "/" + renamed);
          }
          if (e != 0) return WriteFailed(m.gathered, e);
          m.gathered = gather_ + "/" + renamed;
          m.target = folder_ + "/" + renamed;
        }
      }
      moves.push_back(std::move(m));
    }
    if (moves.empty()) return kExitOk;
    // 1. The new names in the gathering folder, and the flow file's lines, on the disk.
    std::vector<std::string> targets;
    for (const Move& m : moves) targets.push_back(m.target);
    if (int e = AddAllToFlowFile(flow_, '^', targets, false); e != 0) return WriteFailed(flow_, e);
    if (int e = sync.Sync(&which); e != 0) return WriteFailed(which, e);
    // 2. The packets move (a copy where the outbound is on another file system), then one sync.
    std::vector<std::string> copied;  // gathered copies to remove once their copies are synced
    int code = kExitOk;
    for (const Move& m : moves) {
      if (m.there) {
        copied.push_back(m.gathered);
        continue;
      }
      int e = RenameNoReplace(m.gathered, m.target);
      if (e == EXDEV) {
        e = CopyNew(m.gathered, m.target);
        if (e == 0) copied.push_back(m.gathered);
      }
      if (e != 0) {
        // The rest still moves; this one waits in the gathering folder for the next run.
        if (code == kExitOk) code = WriteFailed(m.target, e);
        continue;
      }
      k::Log("outbound.packet.moved", {m.gathered, m.target});
    }
    if (int e = sync.Sync(&which); e != 0) return WriteFailed(which, e);
    // 3. What was copied goes from the gathering folder, so that it does not go out twice.
    for (const std::string& gathered : copied)
      if (unlink(gathered.c_str()) != 0 && errno != ENOENT)
        k::Log("outbound.remove.failed", {gathered, std::strerror(errno)});
    if (!copied.empty())
      if (int e = sync.Sync(&which); e != 0) return WriteFailed(which, e);
    return code;
  }

  const LinkInfo& link_;
  std::string gather_;
  std::time_t now_;
  std::string base_;
  std::string folder_;
  std::string flow_;
  BusyFlag flag_;
  int code_ = kExitOk;
  std::deque<std::string> to_pack_;  // joined packets, in the order they go into bundles
  int job_ = 0;                      // of the archiver run under way, or 0
  std::string packing_, bundle_;     // its packet and its bundle
  std::string resumed_;              // the bundle the first packet to pack goes into again, or ""
  std::map<std::string, std::string> converted_;  // pieces made of plain packets: their names
};

}  // namespace

int MoveGatheredMailAt(std::time_t now) {
  const std::string root = GatherDirectory();
  // The links' archivers run side by side, one link's after another's as processors come free;
  // a link's own packets go into its bundle one after the other.
  PackJobs jobs(PackJobs::Processors());
  std::vector<std::unique_ptr<LinkMover>> movers;
  std::map<int, LinkMover*> packing;  // by job number
  std::vector<int> codes;             // by link, in the order of the folders
  auto settle = [&](size_t i) {
    if (movers[i] != nullptr && movers[i]->Finished()) {
      codes[i] = movers[i]->code();
      movers[i].reset();  // its busy flag goes with it
    }
  };
  auto start_waiting = [&] {
    for (size_t i = 0; i < movers.size() && !jobs.full(); ++i) {
      if (movers[i] == nullptr || !movers[i]->WaitsToPack()) continue;
      if (int job = movers[i]->StartPack(&jobs); job != 0) packing[job] = movers[i].get();
      settle(i);
    }
  };
  auto collect = [&](bool block) {
    int job = 0, code = 0;
    while (jobs.Ended(block, &job, &code)) {
      LinkMover* mover = packing[job];
      packing.erase(job);
      mover->PackEnded(code);
      for (size_t i = 0; i < movers.size(); ++i)
        if (movers[i].get() == mover) settle(i);
      start_waiting();
      block = false;
    }
  };
  for (const std::string& folder_name : files::NamesInFolder(root)) {
    std::string gather = root + "/" + folder_name;
    struct stat st {};
    if (lstat(gather.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const LinkInfo* link = LinkOfFolder(folder_name);
    if (link == nullptr) {
      k::Log("outbound.gather.unknown", {gather});
      continue;
    }
    std::vector<std::string> netmail, packets, pieces;
    bool zip_journal = false;
    for (const std::string& name : files::NamesInFolder(gather)) {
      Flavour f;
      if (!IsRegularFile(gather + "/" + name, &st)) continue;
      if (name == kZipJournal)
        zip_journal = link->zip_in_process;
      else if (NetmailFlavour(name, &f))
        netmail.push_back(name);
      else if (IsGatheredPacket(name))
        packets.push_back(name);
      else if (IsGatheredPiece(name))
        pieces.push_back(name);
    }
    if (netmail.empty() && packets.empty() && pieces.empty() && !zip_journal) continue;
    movers.push_back(std::make_unique<LinkMover>(*link, gather, now));
    codes.push_back(kExitOk);
    movers.back()->Begin(netmail, packets, pieces);
    settle(movers.size() - 1);
    // While this link was joined, others' archivers may have ended.
    collect(/*block=*/false);
    start_waiting();
  }
  while (!jobs.empty()) collect(/*block=*/true);
  for (size_t i = 0; i < movers.size(); ++i)
    if (movers[i] != nullptr) codes[i] = movers[i]->code();
  int result = kExitOk;
  for (int code : codes)
    if (result == kExitOk) result = code;
  return result;
}

int MoveGatheredMail() {
  return MoveGatheredMailAt(std::time(nullptr));
}

}  // namespace tv::kernel
