#include "kernel/tic/tic_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/exit_codes.h"
#include "kernel/file_info_block.h"
#include "kernel/fs_ops.h"
#include "kernel/kernel_text.h"
#include "kernel/records.h"
#include "kernel/services/crc32.h"
#include "kernel/str_match.h"
#include "kernel/tic/tic_file.h"
#include "kernel/tic/tic_outbound.h"
#include "kernel/tic/tic_placed.h"
#include "kernel/transit/inbound_trust.h"
#include "kernel/transit/link_state.h"
#include "kernel/transit/links.h"
#include "trelvane/fd_io.h"
#include "trelvane/file_plugin_client.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

constexpr char kProgram[] = "trelvane";

bool IsTicName(const std::string& name) {
  return name.size() > 4 && UpperText(name.substr(name.size() - 4)) == ".TIC";
}

std::vector<std::string> TicsIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir))
    if (IsTicName(e->d_name)) names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The address of a .tic line: its first word, a "domain#" before it dropped; 3D, 4D and 5D.
bool ParseTicAddress(std::string_view text, FtnAddress* out) {
  text = text.substr(0, text.find_first_of(" \t"));
  size_t hash = text.find('#');
  if (hash != std::string_view::npos) text.remove_prefix(hash + 1);
  return !text.empty() && ParseAddress(text, out);
}

// Z:N/F, or Z:N/F.P for a point, as .tic files write addresses.
std::string TicAddress(const FtnAddress& a) {
  std::string s =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

bool AddressLess(const FtnAddress& a, const FtnAddress& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  if (a.node != b.node) return a.node < b.node;
  return a.point < b.point;
}

bool Contains(const std::vector<FtnAddress>& list, const FtnAddress& a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

const ConfigBlock* FileEchoBlock(const std::string& tag) {
  for (const ConfigBlock* b : BlocksOfKind("Area"))
    if (SameFolded(b->name, tag)) {
      if (!IsTrueText(TrimText(BlockValue(*b, "FileEcho").value_or("")))) return nullptr;
      return b;
    }
  return nullptr;
}

// Reads a .tic that is a regular file (checked on the open descriptor too); "" with *error set.
bool ReadTicBytes(const std::string& path, std::string* bytes, std::string* error) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = FileKindText(st.st_mode);
    return false;
  }
  // One byte more than a .tic may have tells a file that is too large without reading it all.
  bytes->assign(kMaxTicBytes + 1, '\0');
  size_t got = 0;
  if (int e = files::ReadAll(fd.get(), bytes->data(), bytes->size(), &got); e != 0) {
    *error = std::strerror(e);
    return false;
  }
  bytes->resize(got);
  return true;
}

// "Sun Dec 14 08:00:00 2025" in UTC, as the Path lines of other tossers read.
std::string PathDate(std::time_t now) {
  struct tm tm {};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

class TicImporter {
 public:
  explicit TicImporter(std::time_t now) : now_(now) {}

  void One(const InboundFolder& inbound, const std::string& name) {
    in_ = InHand{};
    in_.path = inbound.folder + "/" + name;
    struct stat st {};
    if (lstat(in_.path.c_str(), &st) != 0) return;  // gone since the folder was read
    if (!S_ISREG(st.st_mode)) {
      // Anything but a regular file stays as it is: a FIFO would block the run, a link may point
      // anywhere, and none of them is ours to rename.
      k::Log("tic.not.file", {in_.path, FileKindText(st.st_mode)});
      return;
    }
    std::string error;
    if (!ReadTicBytes(in_.path, &in_.bytes, &error)) {
      k::Log("tic.unreadable", {in_.path, error});
      Problem(kExitNoInput);
      return;
    }
    if (!ParseTic(in_.bytes, &in_.tic, &error)) return Aside("bad", ".bad", {error});

    // Names first: nothing the .tic names may lead out of the folders it belongs to.
    in_.file = *in_.tic.First("File");
    if (!IsSafeTicName(in_.file)) return Aside("name", ".sec", {"File", in_.file});
    for (const std::string& r : in_.tic.All("Replaces"))
      if (!IsSafeTicName(r)) return Aside("name", ".sec", {"Replaces", r});

    // The sender: one of our links with the .tic password, or ourselves in LocalInbound.
    const std::string& from_text = *in_.tic.First("From");
    if (!ParseTicAddress(from_text, &in_.from)) return Aside("sender", ".sec", {from_text});
    in_.own = inbound.kind == InboundKind::kLocal && IsOurAddress(in_.from);
    if (!in_.own) {
      const LinkInfo* link = FindLink(in_.from);
      if (link == nullptr) return Aside("sender", ".sec", {TicAddress(in_.from)});
      // A session without a password proves nothing of the sender: only a link that nothing
      // could prove is taken that way, as its echomail is.
      if (inbound.kind == InboundKind::kInsecure && !InsecureTakenFrom(link, PasswordUse::kTic))
        return Aside("insecure", ".sec", {TicAddress(in_.from)});
      const std::string* got = in_.tic.First("Pw");
      if (!PasswordMatches(*link, PasswordUse::kTic, got == nullptr ? std::string_view() : *got))
        return Aside("password", ".sec", {TicAddress(in_.from)});
    }
    if (const std::string* to = in_.tic.First("To"); to != nullptr && !to->empty()) {
      FtnAddress a;
      if (ParseTicAddress(*to, &a) && !IsOurAddress(a))
        return Aside("notforus", ".ntu", {TicAddress(a)});
    }

    // The file echo: ours, and carried by the sender.
    in_.tag = *in_.tic.First("Area");
    in_.area = FileEchoBlock(in_.tag);
    if (in_.area == nullptr) return Aside("area", ".bad", {in_.tag});
    if (!in_.own && !CarriesArea(*in_.area, in_.from))
      return Aside("notlinked", ".bad", {in_.tag, TicAddress(in_.from)});
    // A file that passed through here already has come round in a loop: placed and passed on
    // again, it would go round for ever.
    for (const std::string& hop : in_.tic.All("Path")) {
      FtnAddress a;
      if (ParseTicAddress(hop, &a) && IsOurAddress(a))
        return Aside("loop", ".dup", {TicAddress(a)});
    }

    // The file itself: here, whole, and the one the .tic describes.
    if (!FindFile(inbound.folder, st)) return;
    uint64_t size = 0;
    if (const std::string* s = in_.tic.First("Size"); s != nullptr && !s->empty()) {
      if (!ParseTicSize(*s, &size)) return Aside("bad", ".bad", {"Size " + *s});
      if (size != static_cast<uint64_t>(in_.data_st.st_size))
        return Aside("size", ".bad", {in_.data_name, *s, std::to_string(in_.data_st.st_size)});
    }
    uint32_t want_crc = 0;
    const std::string& crc_text = *in_.tic.First("Crc");
    if (!ParseTicCrc(crc_text, &want_crc)) return Aside("bad", ".bad", {"Crc " + crc_text});
    int e = 0;
    uint32_t crc = Crc32OfFile(in_.data_path, &e);
    if (e != 0) {
      k::Log("tic.unreadable", {in_.data_path, std::strerror(e)});
      Problem(kExitNoInput);
      return;
    }
    if (crc != want_crc) return Aside("crc", ".bad", {in_.data_name, Hex(want_crc), Hex(crc)});

    Accept();
  }

  int exit_code() const { return exit_code_; }

 private:
  void Problem(int code) {
    if (exit_code_ == kExitOk) exit_code_ = code;
  }

  static std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
    return buf;
  }

  // Logs "tic.refused.<why>" with the .tic and `args`, and renames the .tic to NAME.ext (or
  // NAME.N.ext), never over anything; its file stays where it is.
  void Aside(const char* why, const char* extension, std::vector<std::string> args) {
    args.insert(args.begin(), in_.path);
    k::Log(std::string("tic.refused.") + why, args);
    std::string target;
    if (int error =
            RenameAside(in_.path, in_.path.substr(0, in_.path.size() - 4), extension, &target);
        error != 0)
      k::Log("tic.rename.failed", {in_.path, target, std::strerror(error)});
    else
      k::Log("tic.aside", {in_.path, target});
    Problem(kExitDataErr);
  }

  // The file of the .tic in its folder: under File, else under Lfile/Fullname (a mailer keeps the
  // long name). False when it is not there yet (the .tic waits, a day at most) or is no file.
  bool FindFile(const std::string& folder, const struct stat& tic_st) {
    std::vector<std::string> names{in_.file};
    for (const char* key : {"Lfile", "Fullname"})
      if (const std::string* v = in_.tic.First(key); v != nullptr && IsSafeTicName(*v))
        names.push_back(*v);
    for (const std::string& n : names) {
      std::string p = folder + "/" + n;
      if (lstat(p.c_str(), &in_.data_st) != 0) continue;
      if (!S_ISREG(in_.data_st.st_mode)) {
        Aside("file", ".bad", {n, FileKindText(in_.data_st.st_mode)});
        return false;
      }
      in_.data_name = n;
      in_.data_path = p;
      return true;
    }
    if (now_ - tic_st.st_mtime > kTicFileWait) {
      Aside("missing", ".bad", {in_.file});
      return false;
    }
    k::Log("tic.file.waiting", {in_.path, in_.file});
    return false;
  }

  std::string Description() const {
    for (const char* key : {"Desc", "LDesc"})
      if (const std::string* v = in_.tic.First(key); v != nullptr && !v->empty()) return *v;
    return {};
  }

  // Hands the file to FOLIAN as a decoded file is handed: in a private temporary folder (a hard
  // link, a copy across file systems), with the area's file-info block and the .tic's facts.
  // *placed: where FOLIAN put it ("" when its block names no folder for the file).
  bool Place(std::string* placed) {
    FileTempFolder temp;
    if (!temp.Make()) {
      k::Log("tic.place.failed", {in_.path, in_.data_name, std::strerror(errno)});
      return false;
    }
    std::string temp_file = temp.path() + "/0001.tmp";
    if (link(in_.data_path.c_str(), temp_file.c_str()) != 0) {
      std::error_code ec;
      std::filesystem::copy_file(in_.data_path, temp_file, ec);
      if (ec) {
        k::Log("tic.place.failed", {in_.path, in_.data_name, ec.message()});
        return false;
      }
    }
    FileInfoLists lists;
    FillFileInfoFromConfig(FileService::kFolian, in_.area, &lists);
    FileFacts facts;
    facts.area = in_.area->name;
    facts.sender_address = TicAddress(in_.from);
    if (const std::string* to = in_.tic.First("To"); to != nullptr) facts.receiver_address = *to;
    facts.subject = Description();
    facts.temp_file = temp_file;
    facts.file_name = in_.data_name;
    SetFileFacts(FileService::kFolian, facts);
    NoteOutsideEffect();
    int32_t answer = k::SrvExecute("FOLIAN", kSvcFileDecoded, 0);
    std::string outcome = k::VarGet("Folian.Run.Result");
    if (answer != files::kFileRunDone || outcome != files::kRunResultDone) {
      k::Log("tic.place.failed",
             {in_.path, in_.data_name, answer != files::kFileRunDone ? IntText(answer) : outcome});
      return false;
    }
    *placed = k::VarGet(files::kFolianPlacedVariable);
    return true;
  }

  // Replaces: the files this file echo placed earlier in the folder FOLIAN just placed the new
  // one in, whose names match a mask (any case). Only what the record of placed files says the
  // echo placed is ever removed: never the new file, whatever name FOLIAN gave it, never a file
  // of another echo sharing the folder, the area's list and description files or a sysop's own
  // files. Done after the new file is placed, so that a failed placement never loses the old ones;
  // the new file is then recorded as the echo's.
  void Replace(const std::string& placed) {
    std::vector<std::string> masks = in_.tic.All("Replaces");
    if (placed.empty()) {
      if (!masks.empty()) k::Log("tic.replaces.nofolder", {in_.path, in_.area->name});
      return;
    }
    if (!placed_loaded_) {
      std::string error;
      placed_ok_ = placed_.Load(&error);
      placed_loaded_ = true;
      if (!placed_ok_) k::Log("tic.placed.unreadable", {error});
    }
    // Without its record nothing is known to be the echo's, and the record is not overwritten.
    if (!placed_ok_) return;
    const size_t slash = placed.rfind('/');
    const std::string prefix = placed.substr(0, slash + 1);  // the folder with its '/'
    const std::string folder = files::FolderOf(placed);
    const std::string name = placed.substr(slash + 1);
    if (!masks.empty()) {
      std::vector<std::string> names;
      if (DIR* dir = opendir(folder.c_str()); dir == nullptr) {
        k::Log("tic.replaces.unreadable", {in_.path, folder, std::strerror(errno)});
      } else {
        while (dirent* e = readdir(dir)) names.push_back(e->d_name);
        closedir(dir);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        if (n == "." || n == ".." || n == name) continue;
        std::string p = prefix + n;
        if (!placed_.PlacedBy(in_.area->name, p)) continue;
        bool match = false;
        for (const std::string& m : masks) match = match || WildMatch(UpperText(n), UpperText(m));
        if (!match) continue;
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlink(p.c_str()) != 0) {
          k::Log("tic.replaces.failed", {p, std::strerror(errno)});
          continue;
        }
        placed_.Remove(p);
        k::Log("tic.replaced", {n, folder, name});
      }
    }
    if (!placed_.Add(in_.area->name, placed)) {
      k::Log("tic.placed.unrecorded", {placed});
      return;
    }
    if (int e = placed_.Save(); e != 0)
      k::Log("tic.placed.unwritable", {placed_.path(), std::strerror(e)});
  }

  // The links the file goes on to: the echo's effective links, not paused, that have not seen it
  // (Seenby), did not send it (From, Origin) and are not us.
  std::vector<const LinkInfo*> Targets(std::vector<FtnAddress>* seen) {
    for (const std::string& s : in_.tic.All("Seenby")) {
      FtnAddress a;
      if (ParseTicAddress(s, &a) && !Contains(*seen, a)) seen->push_back(a);
    }
    std::vector<FtnAddress> skip = *seen;
    skip.push_back(in_.from);
    if (const std::string* o = in_.tic.First("Origin")) {
      FtnAddress a;
      if (ParseTicAddress(*o, &a)) skip.push_back(a);
    }
    std::vector<const LinkInfo*> out;
    for (const EffectiveLink& e : EffectiveAreaLinks(*in_.area)) {
      if (e.paused || Contains(skip, e.address) || IsOurAddress(e.address)) continue;
      const LinkInfo* link = FindLink(e.address);
      if (link == nullptr) {
        k::Log("forward.link.missing", {in_.tag, TicAddress(e.address)});
        continue;
      }
      skip.push_back(e.address);
      out.push_back(link);
    }
    return out;
  }

  std::string LinkTic(const LinkInfo& link, const std::vector<FtnAddress>& seen) {
    const FtnAddress aka = OurAkaFor(link.address);
    std::vector<TicLine> out;
    std::vector<std::string> paths;
    for (const TicLine& l : in_.tic.lines) {
      // Rewritten below; Magic names a request alias of the sender, the old Pw is the sender's.
      if (SameFolded(l.keyword, "Path")) {
        paths.push_back(l.value);
        continue;
      }
      bool dropped = false;
      for (const char* k : {"From", "To", "Pw", "Magic", "Seenby"})
        dropped |= SameFolded(l.keyword, k);
      if (!dropped) out.push_back(l);
    }
    out.push_back({"From", TicAddress(aka)});
    out.push_back({"To", TicAddress(link.address)});
    for (const std::string& p : paths) out.push_back({"Path", p});
    out.push_back({"Path", TicAddress(aka) + " " + std::to_string(now_) + " " + PathDate(now_) +
                               " UTC " + kProgram});
    for (const FtnAddress& a : seen) out.push_back({"Seenby", TicAddress(a)});
    std::string pw = LinkPassword(link, PasswordUse::kTic);
    if (!pw.empty()) out.push_back({"Pw", pw});
    return WriteTic(out);
  }

  void Accept() {
    std::string placed;
    if (!Place(&placed)) {
      Problem(kExitIoErr);
      return;
    }
    Replace(placed);
    std::vector<FtnAddress> seen;
    std::vector<const LinkInfo*> targets = Targets(&seen);
    if (!targets.empty()) {
      for (const LinkInfo* l : targets) {
        if (!Contains(seen, l->address)) seen.push_back(l->address);
        FtnAddress aka = OurAkaFor(l->address);
        if (!Contains(seen, aka)) seen.push_back(aka);
      }
      std::sort(seen.begin(), seen.end(), AddressLess);
      TicJob job;
      job.file_name = in_.data_name;
      job.data_path = in_.data_path;
      job.inbound_tic = in_.path;
      job.inbound_tic_bytes = in_.bytes;
      for (const LinkInfo* l : targets) job.targets.push_back({l->address, LinkTic(*l, seen)});
      if (int e = CommitTicJob(job); e != 0) {
        // Placed, but not passed on: the .tic and its file stay, and a later run does both again.
        k::Log("tic.write.failed", {TicOutDirectory(), std::strerror(e)});
        Problem(kExitIoErr);
        return;
      }
    }
    if (int e = RemoveInboundTic(in_.path, in_.data_path); e != 0)
      k::Log("tic.remove.failed", {in_.path, std::strerror(e)});
    k::Log("tic.done", {in_.path, in_.data_name, in_.area->name, std::to_string(targets.size())});
  }

  std::time_t now_;
  int exit_code_ = kExitOk;
  // What is known of the .tic being handled; made anew for each .tic.
  struct InHand {
    std::string path, bytes;
    TicFile tic;
    std::string file, tag, data_name, data_path;
    struct stat data_st {};
    FtnAddress from;
    bool own = false;
    const ConfigBlock* area = nullptr;
  };
  InHand in_;
  // What each echo placed, read when the first file is placed.
  PlacedFiles placed_{PlacedFilesPath()};
  bool placed_loaded_ = false, placed_ok_ = false;
};

}  // namespace

int ImportInboundTics(std::time_t now) {
  RecoverTicJobs();
  TicImporter importer(now);
  for (const InboundFolder& inbound : InboundFolders())
    for (const std::string& name : TicsIn(inbound.folder)) importer.One(inbound, name);
  int listed = ListTicJobs(now);
  return importer.exit_code() != kExitOk ? importer.exit_code() : listed;
}

}  // namespace tv::kernel
