// Jobs are made in a staging folder and renamed into place, so that a job is either whole or not
// there; a link's .tic leaves the job only after the flow file lists the link's files on the disk.
// A run killed between those two steps lists that link again: its names are found again by their
// inode and the flow file does not list a path twice, so the only double send possible is of a
// file the mailer sent and removed in between.
#include "kernel/tic/tic_outbound.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "kernel/config.h"
#include "kernel/exit_codes.h"
#include "kernel/fs_ops.h"
#include "kernel/services/crc32.h"
#include "kernel/transit/bso.h"
#include "kernel/transit/busy_flag.h"
#include "kernel/transit/flow_file.h"
#include "kernel/transit/links.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr char kJobs[] = "jobs";
constexpr char kStagePrefix[] = ".new-";
constexpr char kRecord[] = "job";
constexpr char kData[] = "file";
constexpr char kLinkTicExt[] = ".tic";
constexpr int kMaxSubfolders = 999;

std::string JobsDirectory() {
  return TicOutDirectory() + "/" + kJobs;
}

std::string Hex8(uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v & 0xffffffffu));
  return buf;
}

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

uint32_t TextCrc(const std::string& text) {
  return Crc32Update(0, text.data(), text.size());
}

// The record of a job: "key value" lines.
std::map<std::string, std::string> ReadRecord(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string text = files::ReadUpTo(path, 1 << 16);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t blank = line.find(' ');
    if (blank != std::string::npos) out[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return out;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// One job listed for one link, while we hold the link's busy flag.
class JobLister {
 public:
  JobLister(const std::string& job_dir, const std::map<std::string, std::string>& record)
      : job_dir_(job_dir), record_(record) {}

  // 0 or an exit code.
  int ListFor(const LinkInfo& link, const std::string& link_tic) {
    const std::string data = job_dir_ + "/" + kData;
    struct stat job_st {};
    if (lstat(data.c_str(), &job_st) != 0) return Failed(data, errno);
    const std::string name = record_.at("name");
    const std::string tic_name = record_.at("tic");
    const std::string link_dir = TicOutDirectory() + "/" + LinkFolderName(link.address);
    // The first place where the name is free, or holds this very file (listed by a killed run).
    std::string folder, target;
    for (int n = 0; n <= kMaxSubfolders && target.empty(); ++n) {
      std::string f = n == 0 ? link_dir : link_dir + "/" + std::to_string(n);
      if (int e = files::MakeDirs(f); e != 0) return Failed(f, e);
      std::string t = f + "/" + name;
      struct stat st {};
      if (lstat(t.c_str(), &st) == 0) {
        if (st.st_ino != job_st.st_ino || st.st_dev != job_st.st_dev) continue;
      } else if (errno != ENOENT) {
        continue;
      } else if (::link(data.c_str(), t.c_str()) != 0) {
        if (errno == EEXIST) continue;
        return Failed(t, errno);
      }
      folder = f;
      target = t;
    }
    if (target.empty()) {
      k::Log("tic.link.full", {Addr2Str(link.address), link_dir});
      return kExitCantCreate;
    }
    const std::string tic_path = folder + "/" + tic_name;
    std::string text = files::ReadUpTo(link_tic, 1 << 16);
    struct stat st {};
    if (lstat(tic_path.c_str(), &st) != 0) {
      // Whole or not there: a run killed while writing it leaves only the temporary name, which
      // the next one writes again.
      const std::string temp = tic_path + ".tmp";
      unlink(temp.c_str());
      int e = files::WriteNewFile(temp, text, 0666);
      if (e == 0) e = RenameNoReplace(temp, tic_path);
      if (e != 0) {
        unlink(temp.c_str());
        return Failed(tic_path, e);
      }
    } else if (files::ReadUpTo(tic_path, 1 << 16) != text) {
      return Failed(tic_path, EEXIST);
    }
    if (int e = files::SyncFolder(folder); e != 0) return Failed(folder, e);
    (void)files::SyncFolder(TicOutDirectory());
    const std::string flow = FlowFile(BsoBase(link.address), link.file_flavour);
    // The file before its .tic, as the mailer is to send them.
    for (const std::string& path : {target, tic_path})
      if (int e = AddToFlowFile(flow, '^', path); e != 0) return Failed(flow, e);
    if (int e = files::SyncFolder(files::FolderOf(flow)); e != 0) return Failed(flow, e);
    k::Log("tic.listed", {name, Addr2Str(link.address), flow});
    // Listed on the disk: the job no longer holds this link.
    if (unlink(link_tic.c_str()) != 0 && errno != ENOENT) return Failed(link_tic, errno);
    (void)files::SyncFolder(job_dir_);
    return kExitOk;
  }

 private:
  int Failed(const std::string& file, int error) {
    k::Log("tic.write.failed", {file, std::strerror(error)});
    return kExitIoErr;
  }

  std::string job_dir_;
  const std::map<std::string, std::string>& record_;
};

// A job that holds no link any more: every link has its own name for the bytes now. A run killed
// while it removed one leaves part of it, which the next run finishes.
void RemoveJob(const std::string& job_dir) {
  unlink((job_dir + "/" + kData).c_str());
  unlink((job_dir + "/" + kRecord).c_str());
  rmdir(job_dir.c_str());
  (void)files::SyncFolder(JobsDirectory());
}

// Lists one job for every link it still holds; removes the job when none is left.
int ListJob(const std::string& job_dir, std::time_t now) {
  std::vector<std::string> link_tics;
  for (const std::string& entry : files::NamesInFolder(job_dir))
    if (EndsWith(entry, kLinkTicExt)) link_tics.push_back(entry);
  if (link_tics.empty()) {
    RemoveJob(job_dir);
    return kExitOk;
  }
  std::map<std::string, std::string> record = ReadRecord(job_dir + "/" + kRecord);
  if (!record.count("name") || !record.count("tic")) {
    k::Log("tic.job.bad", {job_dir});
    return kExitOk;
  }
  int result = kExitOk;
  JobLister lister(job_dir, record);
  size_t left = link_tics.size();
  for (const std::string& entry : link_tics) {
    FtnAddress address;
    const LinkInfo* link = nullptr;
    if (ParseLinkFolderName(entry.substr(0, entry.size() - 4), &address)) link = FindLink(address);
    if (link == nullptr) {
      // The link was taken out of the configuration: its copy waits, for the sysop to see.
      k::Log("tic.link.unknown", {job_dir + "/" + entry});
      continue;
    }
    std::string base = BsoBase(link->address);
    if (int e = files::MakeDirs(files::FolderOf(base)); e != 0) {
      k::Log("outbound.dir.failed", {files::FolderOf(base), std::strerror(e)});
      if (result == kExitOk) result = kExitCantCreate;
      continue;
    }
    BusyFlag flag;
    switch (flag.Take(BusyFile(base), ConfiguredStaleRule(), now)) {
      case BusyFlag::State::kTaken:
        break;
      case BusyFlag::State::kBusy:
        k::Log("tic.link.busy", {Addr2Str(link->address), record["name"], BusyFile(base)});
        continue;
      case BusyFlag::State::kFailed:
        k::Log("outbound.write.failed", {BusyFile(base), std::strerror(flag.error())});
        if (result == kExitOk) result = kExitIoErr;
        continue;
    }
    int code = lister.ListFor(*link, job_dir + "/" + entry);
    if (code == kExitOk)
      --left;
    else if (result == kExitOk)
      result = code;
  }
  if (left == 0) RemoveJob(job_dir);
  return result;
}

}  // namespace

std::string TicOutDirectory() {
  return StateDirectory() + "/ticout";
}

int CommitTicJob(const TicJob& job) {
  const std::string jobs = JobsDirectory();
  if (int e = files::MakeDirs(jobs); e != 0) return e;
  const std::string id = Hex8(static_cast<uint64_t>(std::time(nullptr))) + files::RandomStem();
  const std::string stage = jobs + "/" + kStagePrefix + id;
  if (mkdir(stage.c_str(), 0777) != 0) return errno;
  auto fail = [&](int e) {
    RemoveTree(stage);
    return e;
  };
  const std::string data = stage + "/" + kData;
  if (::link(job.data_path.c_str(), data.c_str()) != 0) {
    int e = errno;
    // Another file system (or one without hard links): one copy in the state folder, and the links
    // share that copy.
    if (e != EXDEV && e != EPERM && e != EMLINK) return fail(e);
    k::Log("tic.file.copied", {job.data_path, data, std::strerror(e)});
    if (int c = files::CopyToNewFile(job.data_path, data); c != 0) return fail(c);
  }
  std::string record = "name " + job.file_name + "\n";
  record += "tic " + files::RandomStem() + ".tic\n";
  record += "inbound " + job.inbound_tic + "\n";
  record += "inbound.file " + job.data_path + "\n";
  record += "inbound.size " + std::to_string(job.inbound_tic_bytes.size()) + "\n";
  record += "inbound.crc " + Hex8(TextCrc(job.inbound_tic_bytes)) + "\n";
  for (const TicJobTarget& t : job.targets)
    if (int e = files::WriteNewFile(stage + "/" + LinkFolderName(t.link) + kLinkTicExt, t.tic_text,
                                    0666);
        e != 0)
      return fail(e);
  if (int e = files::WriteNewFile(stage + "/" + kRecord, record, 0666); e != 0) return fail(e);
  if (int e = files::SyncFolder(stage); e != 0) return fail(e);
  if (int e = RenameNoReplace(stage, jobs + "/" + id); e != 0) return fail(e);
  if (int e = files::SyncFolder(jobs); e != 0) return e;
  return 0;
}

std::vector<std::string> TicFilesWaitingFor(const FtnAddress& link) {
  std::vector<std::string> out;
  const std::string jobs = JobsDirectory();
  const std::string link_tic = LinkFolderName(link) + kLinkTicExt;
  for (const std::string& name : files::NamesInFolder(jobs)) {
    if (name.rfind(kStagePrefix, 0) == 0) continue;
    const std::string dir = jobs + "/" + name;
    struct stat st {};
    if (lstat((dir + "/" + link_tic).c_str(), &st) == 0) out.push_back(dir + "/" + kData);
  }
  return out;
}

int RemoveInboundTic(const std::string& tic, const std::string& file) {
  // The .tic first: a file without its .tic is only a file, a .tic without its file would wait.
  if (unlink(tic.c_str()) != 0 && errno != ENOENT) return errno;
  if (!file.empty() && unlink(file.c_str()) != 0 && errno != ENOENT) return errno;
  return files::SyncFolder(files::FolderOf(tic));
}

// Whether the inbound file `file` still holds the job's bytes: the same inode (a hard link), or,
// when `copies_count` and the job holds a copy, the same size and CRC.
bool SameBytesAsJob(const std::string& file, const std::string& job_data, bool copies_count) {
  struct stat in_st {};
  struct stat job_st {};
  if (lstat(file.c_str(), &in_st) != 0 || lstat(job_data.c_str(), &job_st) != 0 ||
      !S_ISREG(in_st.st_mode))
    return false;
  if (in_st.st_ino == job_st.st_ino && in_st.st_dev == job_st.st_dev) return true;
  if (!copies_count || in_st.st_size != job_st.st_size) return false;
  int e1 = 0, e2 = 0;
  return Crc32OfFile(file, &e1) == Crc32OfFile(job_data, &e2) && e1 == 0 && e2 == 0;
}

void RecoverTicJobs() {
  const std::string jobs = JobsDirectory();
  for (const std::string& name : files::NamesInFolder(jobs)) {
    const std::string dir = jobs + "/" + name;
    if (name.rfind(kStagePrefix, 0) == 0) {
      RemoveTree(dir);
      k::Log("tic.stage.removed", {dir});
      continue;
    }
    std::map<std::string, std::string> record = ReadRecord(dir + "/" + kRecord);
    const std::string& tic = record["inbound"];
    if (tic.empty()) continue;
    // A killed run kept the job but did not remove what came in: the very .tic of the job (the
    // same bytes) and its file, or the file alone when the run was killed between the two.
    std::string file = record["inbound.file"];
    std::string bytes = files::ReadUpTo(tic, 1 << 16);
    bool same_tic = !bytes.empty() && std::to_string(bytes.size()) == record["inbound.size"] &&
                    Hex8(TextCrc(bytes)) == record["inbound.crc"];
    // A file without its .tic is known for the job's only by its inode: a copy of the same bytes
    // may be the next arrival, whose .tic comes after it.
    if (!SameBytesAsJob(file, dir + "/" + kData, same_tic)) file.clear();
    if (!same_tic) {
      // The .tic went first; without it the file is only the job's leftover.
      struct stat st {};
      if (file.empty() || lstat(tic.c_str(), &st) == 0) continue;
      if (unlink(file.c_str()) == 0) {
        (void)files::SyncFolder(files::FolderOf(file));
        k::Log("tic.inbound.finished", {file, dir});
      }
      continue;
    }
    if (RemoveInboundTic(tic, file) == 0) k::Log("tic.inbound.finished", {tic, dir});
  }
}

// The numbered folders of a link whose files the mailer has sent are empty: they go.
void RemoveEmptySubfolders() {
  const std::string root = TicOutDirectory();
  FtnAddress unused;
  for (const std::string& link : files::NamesInFolder(root)) {
    if (!ParseLinkFolderName(link, &unused)) continue;
    for (const std::string& sub : files::NamesInFolder(root + "/" + link))
      if (sub.find_first_not_of("0123456789") == std::string::npos)
        rmdir((root + "/" + link + "/" + sub).c_str());  // fails, as it should, unless empty
  }
}

int ListTicJobs(std::time_t now) {
  RemoveEmptySubfolders();
  int result = kExitOk;
  const std::string jobs = JobsDirectory();
  for (const std::string& name : files::NamesInFolder(jobs)) {
    if (name.rfind(kStagePrefix, 0) == 0) continue;
    std::string dir = jobs + "/" + name;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    int code = ListJob(dir, now);
    if (result == kExitOk) result = code;
  }
  return result;
}

}  // namespace tv::kernel
