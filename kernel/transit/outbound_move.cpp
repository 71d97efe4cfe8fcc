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
#include <string>
#include <utility>
#include <vector>

#include "kernel/exit_codes.h"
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
#include "trelvane/archiver_client.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// How long a run waits for an archiver that a killed run left working on a link's bundle before it
// leaves the link's mail for the next run.
constexpr std::chrono::seconds kOrphanWait{120};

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
  int Begin(const std::vector<std::string>& netmail, const std::vector<std::string>& packets) {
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
    if (link_.packer.empty()) {
      for (const std::string& name : JoinPackets(gather_, present, link_.packet_size))
        if (int code = Unpacked(name); code != kExitOk) return code_ = code;
      return code_ = kExitOk;
    }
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
  std::string CurrentBundle(uint64_t size, const std::vector<FlowLine>& listed) {
    const std::string base_name = BundleBaseName(OurAkaFor(link_.address), link_.address);
    const int wday = LocalWeekday(now_);
    for (int seq = 0; seq < static_cast<int>(kBundleSequence.size()); ++seq) {
      std::string path = folder_ + "/" + BundleFileName(base_name, wday, seq);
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

  // Without a packer the packet itself goes out, listed for removal after sending. It is listed
  // first (the mailer skips a path that names no file, and cannot read the list while we hold the
  // flag) and moved then, so that no moment leaves it in the outbound unlisted.
  int Unpacked(const std::string& name) {
    std::string gathered = gather_ + "/" + name;
    std::string target = folder_ + "/" + LowerText(name);
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && SameContent(gathered, target)) {
        // Moved by a run that stopped before removing the gathered copy.
        if (int code = List('^', target); code != kExitOk) return code;
        Done(gathered);
        return kExitOk;
      }
      // The name is taken in the outbound: the gathered packet gets a new one first, kept from
      // then on, so that a run doing this again finds the same name.
      std::string renamed;
      int e = EEXIST;
      for (int i = 0; i < 16 && e == EEXIST; ++i) {
        renamed = files::RandomStem() + ".pkt";
        if (lstat((folder_ + "/" + renamed).c_str(), &st) == 0) continue;
        e = RenameNoReplace(gathered, gather_ + "/" + renamed);
      }
      if (e != 0) return WriteFailed(gathered, e);
      (void)files::SyncFolder(gather_);
      gathered = gather_ + "/" + renamed;
      target = folder_ + "/" + renamed;
    }
    if (int code = List('^', target); code != kExitOk) return code;
    int e = RenameNoReplace(gathered, target);
    if (e == EXDEV) {
      e = CopyNew(gathered, target);
      if (e == 0) e = files::SyncFolder(folder_);
      if (e != 0) return WriteFailed(target, e);
      k::Log("outbound.packet.moved", {gathered, target});
      Done(gathered);
      return kExitOk;
    }
    if (e != 0) return WriteFailed(target, e);
    if (int s = files::SyncFolder(folder_); s != 0) return WriteFailed(folder_, s);
    (void)files::SyncFolder(gather_);
    k::Log("outbound.packet.moved", {gathered, target});
    return kExitOk;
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
    std::vector<std::string> netmail, packets;
    for (const std::string& name : files::NamesInFolder(gather)) {
      Flavour f;
      if (!IsRegularFile(gather + "/" + name, &st)) continue;
      if (NetmailFlavour(name, &f))
        netmail.push_back(name);
      else if (IsGatheredPacket(name))
        packets.push_back(name);
    }
    if (netmail.empty() && packets.empty()) continue;
    movers.push_back(std::make_unique<LinkMover>(*link, gather, now));
    codes.push_back(kExitOk);
    movers.back()->Begin(netmail, packets);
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
