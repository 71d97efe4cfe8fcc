/*
 * Writes, replays and removes the journal that ties a round's renames of outgoing packets to its
 * record. WriteForwardJournal stores packet name pairs, message hashes and Sent marks as text
 * lines closed by an end line. FinishForwardJournals scans the duplicate list's folder for
 * journals by name; for each it renames the copies still under their written names, syncs those
 * folders, appends the hashes to the duplicate list, applies the marks through MarkSent, and only
 * then unlinks the journal. A journal without its end line is only removed, and one that fails
 * stays for the next run.
 */
#include "kernel/import/forward_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "kernel/import/dupe_store.h"
#include "kernel/transit/outgoing_packets.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

// Far more than a round writes (a line per copy and per message); a bigger file is no journal of
// ours and is left alone.
constexpr size_t kMaxJournalBytes = 64u << 20;
constexpr char kPrefix[] = "forward-";
constexpr char kSuffix[] = ".journal";

}  // namespace

std::string NewForwardJournal(const std::string& dupes_file) {
  char id[24];
  // Sixteen zero-padded hex digits, so the name passes the prefix and suffix test in
  // FinishForwardJournals; the 24-byte buffer holds them with the terminator.
  std::snprintf(id, sizeof id, "%016" PRIx64, files::RandomWord());
  return files::FolderOf(dupes_file) + "/" + kPrefix + id + kSuffix;
}

bool MarkSent(const std::vector<SentMark>& marks, std::string* error) {
  bool ok = true;
  // Only the first failure is kept in *error; later ones only clear ok, and the loop goes on with
  // the remaining marks.
  auto fail = [&](const std::string& what) {
    if (ok) *error = what;
    ok = false;
  };
  // One handle per base path, so the marks for a base share one open and one Flush; a null entry
  // stands for a base that is absent or failed to open, so it is not tried again.
  std::map<std::string, std::unique_ptr<MessageBase>> bases;
  for (const SentMark& mark : marks) {
    auto it = bases.find(mark.base_path);
    if (it == bases.end()) {
      // A base that is gone (its area removed since) holds nothing to mark; opening it would make
      // an empty one.
      std::unique_ptr<MessageBase> opened;
      if (MessageBaseExists(mark.type, mark.base_path)) {
        BaseStatus status;
        opened = OpenMessageBase(mark.type, mark.base_path, &status);
        if (opened == nullptr) fail(status.file + ": " + status.reason);
        // The marks are written without a sync each (and under the base's lock a few
        // milliseconds at a time); the Flush below makes them durable before the journal goes.
        if (opened != nullptr) opened->SetSyncWrites(false);
      }
      it = bases.emplace(mark.base_path, std::move(opened)).first;
    }
    MessageBase* base = it->second.get();
    if (base == nullptr) continue;
    StoredMessage m;
    if (!base->Read(mark.number, &m).ok) continue;  // gone: nothing to mark
    BaseStatus status = BaseStatus::Ok();
    // Netmail with KillSent is deleted rather than marked, and a message that already has the Sent
    // bit is not written, so applying the same marks twice changes nothing more.
    if (mark.netmail && (m.attributes & kAttrKillSent) != 0) {
      status = base->Delete(mark.number);
    } else if ((m.attributes & kAttrSent) == 0) {
      m.attributes |= kAttrSent;
      status = base->Update(m);
    }
    if (!status.ok) fail(status.file + ": " + status.reason);
  }
  // Every opened base is flushed even after an earlier failure, so the marks already made reach
  // the disk.
  for (auto& [path, base] : bases) {
    if (base == nullptr) continue;
    BaseStatus status = base->Flush();
    if (!status.ok) fail(status.file + ": " + status.reason);
  }
  return ok;
}

int WriteForwardJournal(const std::string& journal,
                        const std::vector<std::pair<std::string, std::string>>& packets,
                        const std::vector<uint64_t>& hashes, const std::vector<SentMark>& marks,
                        bool sync) {
  std::string text;
  for (const auto& [written, final_name] : packets)
    text += "packet " + written + "\t" + final_name + "\n";
  char line[32];
  for (uint64_t h : hashes) {
    std::snprintf(line, sizeof line, "hash %016" PRIx64 "\n", h);
    text += line;
  }
  for (const SentMark& m : marks)
    text += std::string("mark ") +
            (m.type == BaseType::kJam      ? "jam"
             : m.type == BaseType::kSquish ? "sqd"
                                           : "msg") +
            " " + (m.netmail ? "1" : "0") + " " + std::to_string(m.number) + " " + m.base_path +
            "\n";
  // The end line comes last; FinishOne takes a journal without it as cut short and only removes
  // it.
  text += "end\n";
  files::UniqueFd fd(open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return errno;
  int e = files::WriteAll(fd.get(), text.data(), text.size());
  // The file is synced, then closed, then its folder synced so that the journal's name is durable
  // too; with sync false only the write and close happen.
  if (e == 0 && sync && fsync(fd.get()) != 0) e = errno;
  if (e == 0) e = fd.Close();
  if (e == 0 && sync) e = files::SyncFolder(files::FolderOf(journal));
  return e;
}

void RemoveForwardJournal(const std::string& journal) {
  unlink(journal.c_str());
}

namespace {

bool FinishOne(const std::string& journal, const std::string& dupes_file, int* renamed,
               std::string* error) {
  struct stat st {};
  // A journal that is gone counts as finished.
  if (lstat(journal.c_str(), &st) != 0) return true;  // none
  // lstat does not follow links, so a symlink, folder or other non-regular file, or one over the
  // size bound, is refused rather than read.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxJournalBytes) {
    *error = journal + ": not a journal of ours; left as it is";
    return false;
  }
  std::string text = files::ReadUpTo(journal, kMaxJournalBytes);
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0) {
    // Cut short while it was written: no copy was renamed yet, and the next toss removes them.
    RemoveForwardJournal(journal);
    return true;
  }
  std::vector<uint64_t> hashes;
  std::vector<SentMark> marks;
  std::set<std::string> folders;
  size_t at = 0;
  while (at < text.size()) {
    // The text is known to end with a newline, so find never returns npos here and at lands
    // exactly on text.size() after the end line.
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("packet ", 0) == 0) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string written = line.substr(7, tab - 7), final_name = line.substr(tab + 1);
      if (access(written.c_str(), F_OK) != 0) continue;  // renamed before the kill
      if (int e = OutgoingPackets::MakeFinal(written, final_name); e != 0) {
        *error = written + ": " + std::strerror(e);
        return false;
      }
      folders.insert(files::FolderOf(written));
      ++*renamed;
    } else if (line.rfind("hash ", 0) == 0) {
      uint64_t h = 0;
      if (std::sscanf(line.c_str() + 5, "%" SCNx64, &h) == 1) hashes.push_back(h);
    } else if (line.rfind("mark ", 0) == 0) {
      // mark <jam|sqd|msg> <0|1> <number> <base path>
      char type[4] = {};
      int netmail = 0, used = 0;
      unsigned long number = 0;
      // %3s keeps the type within the buffer, and %n records where the path starts, past the space
      // after the number, so a path holding spaces is kept whole: for "mark jam 1 42 /b/x", used
      // is 9 and the path is "/b/x".
      if (std::sscanf(line.c_str() + 5, "%3s %d %lu %n", type, &netmail, &number, &used) == 3 &&
          used > 0) {
        SentMark m;
        // Any type other than msg or sqd is read as Jam.
        m.type = std::string(type) == "msg"   ? BaseType::kMsg
                 : std::string(type) == "sqd" ? BaseType::kSquish
                                              : BaseType::kJam;
        m.netmail = netmail != 0;
        m.number = static_cast<uint32_t>(number);
        m.base_path = line.substr(5 + static_cast<size_t>(used));
        marks.push_back(std::move(m));
      }
    }
  }
  // The renamed copies' folders are synced before the hashes are recorded, so the record never
  // gets ahead of the renames on the disk.
  for (const std::string& folder : folders) {
    if (int e = files::SyncFolder(folder); e != 0) {
      *error = folder + ": " + std::strerror(e);
      return false;
    }
  }
  // Each failure returns before the unlink, so the journal stays and is finished again on the next
  // run.
  if (!hashes.empty() && !DupeStore::AppendToFile(dupes_file, hashes, error)) return false;
  if (!MarkSent(marks, error)) return false;
  RemoveForwardJournal(journal);
  return true;
}

}  // namespace

bool FinishForwardJournals(const std::string& dupes_file, int* renamed, std::string* error) {
  *renamed = 0;
  const std::string folder = files::FolderOf(dupes_file);
  const std::string prefix = kPrefix, suffix = kSuffix;
  for (const std::string& name : files::NamesInFolder(folder)) {
    // Only names longer than prefix and suffix together, starting with the prefix and ending with
    // the suffix, are taken.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // Stops at the first journal that fails; later ones wait for the next run, and *renamed keeps
    // the count so far.
    if (!FinishOne(folder + "/" + name, dupes_file, renamed, error)) return false;
  }
  return true;
}

}  // namespace tv::kernel
