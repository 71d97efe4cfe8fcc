// *.MSG purge and pack (base_upkeep.h). The folder has no lock convention; the renames of a pack
// go from higher numbers to lower ones in ascending order, so that every step leaves each message
// whole under one name and their order as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>

#include "kernel/msgbase/base_upkeep.h"
#include "kernel/msgbase/file_window.h"
#include "kernel/msgbase/fts_jam_text.h"
#include "kernel/msgbase/jam_format.h"
#include "kernel/msgbase/msg_base.h"
#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"

namespace tv::kernel {

namespace {

using files::UniqueFd;

// The plan of a pack. Its last line is "end" only when it was written whole; while it exists,
// FinishMsgPack resumes the pack.
constexpr char kJournal[] = ".tvpack";               // the plan of a pack, in the folder
// Written before the journal and renamed over the readers' lastread file by the journal's lastread
// line.
constexpr char kNewLastread[] = ".tvpack-lastread";  // the readers' new lastread file
// The same header offsets as the message base uses: attribute word, replyTo word, date text and
// subject.
constexpr size_t kAttribute = 186, kReplyTo = 184, kDate = 144, kDateSize = 20, kSubject = 72;

struct MsgFiles {
  // Keyed by number, so of two names with one number in different case only the one listed last is
  // kept.
  std::map<uint32_t, std::string> names;  // number -> name as found, the high-water mark left out
  bool has_high_water = false;
  uint16_t high_water = 0;
  std::string high_water_name;
  // Matched in any letter case.
  std::string lastread;  // the name of the readers' lastread file, "" when there is none
};

// Folds only ASCII A-Z; other bytes must match exactly.
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Reads at most the 190 header bytes from offset 0. It fails only when open or fstat fails, so a
// short file gives true with a short header, and `st` supplies the mtime that purge uses.
bool ReadHeader(const std::string& file, std::string* header, struct stat* st) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), st) != 0) return false;
  header->assign(kMsgHeaderSize, '\0');
  size_t got = 0;
  files::PreadAll(fd.get(), header->data(), header->size(), 0, &got);
  header->resize(got);
  return true;
}

void ListFolder(const std::string& dir, MsgFiles* out) {
  for (const std::string& name : files::NamesInFolder(dir)) {
    if (uint32_t n = MsgNumberOfName(name.c_str()); n != 0) out->names[n] = name;
    if (SameFolded(name, "lastread")) out->lastread = name;
  }
  auto one = out->names.find(1);
  if (one == out->names.end()) return;
  std::string header;
  struct stat st;
  // A 1.msg that cannot be read or is shorter than the header stays an ordinary message.
  if (!ReadHeader(dir + "/" + one->second, &header, &st) || header.size() < kMsgHeaderSize) return;
  // The subject ends at its first NUL or after its 72 bytes.
  std::string subject(header.data() + kSubject, strnlen(header.data() + kSubject, 72));
  if (!SameFolded(subject, kMsgHighWaterSubject)) return;
  out->has_high_water = true;
  out->high_water = jam::GetU16(reinterpret_cast<const uint8_t*>(header.data()) + kReplyTo);
  out->high_water_name = one->second;
  // Taken out of `names`, so purge and pack never delete or renumber the mark.
  out->names.erase(one);
}

// The number `old` points at after the moves: the new number of the last message at or below it
// (0 when none is).
uint32_t MapNumber(const std::vector<std::pair<uint32_t, uint32_t>>& moves, uint32_t old) {
  // `moves` is ascending by old number. upper_bound with (old, UINT32_MAX) finds the first pair
  // above old, and the one before it is the last message at or below old: with (2,2),(7,3),(9,4),
  // old 8 gives 3 and old 1 gives 0.
  auto it = std::upper_bound(moves.begin(), moves.end(), std::make_pair(old, UINT32_MAX));
  return it == moves.begin() ? 0 : std::prev(it)->second;
}

// Same device and inode: the link was already made by an earlier run that was cut before its
// unlink.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// lstat, so a name that is a dangling symbolic link still counts as taken.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Writes the high-water mark `value` into the 1.msg `file` (temporary file and rename).
bool SetHighWater(const std::string& file, uint16_t value) {
  std::string bytes = ReadSmallFile(file, kMsgMaxFileSize);
  if (bytes.size() < kMsgHeaderSize) return false;
  // When the value is already there, nothing is written, so rerunning a journal costs nothing
  // here.
  if (jam::GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + kReplyTo) == value) return true;
  jam::PutU16(reinterpret_cast<uint8_t*>(bytes.data()) + kReplyTo, value);
  return files::ReplaceFile(file, bytes, true) == 0;
}

// Carries out a plan whose journal is whole: each rename not yet done (a link to the new name,
// then the old one removed, so that a name another program took meanwhile is never replaced),
// the new lastread file, the high-water mark, then our own pointers. The journal goes last.
bool CarryOut(const std::string& dir, const std::vector<std::string>& lines,
              const std::function<bool(const std::vector<std::string>&)>& apply,
              std::string* error) {
  // The lines of the caller's own plan, handed to `apply` only after every rename has been made.
  std::vector<std::string> own;
  // Every name of the plan is a file of this folder: the journal lies where editors write, and a
  // name that leads elsewhere stops the pack before anything is touched.
  auto plain = [](const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  };
  // A first pass checks every line before the second pass changes anything.
  for (const std::string& line : lines) {
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    size_t tab = rest.find('\t');
    // A highwater line carries a number before its tab, so only its file name is checked. A line
    // with no tab passes the check and is skipped by the second pass.
    if ((word == "rename" || word == "lastread" || word == "highwater") &&
        tab != std::string::npos &&
        !(plain(rest.substr(tab + 1)) && (word == "highwater" || plain(rest.substr(0, tab))))) {
      *error = dir + "/" + kJournal + ": names a file outside the folder: " + line;
      return false;
    }
  }
  // Lines are carried out in journal order, which is the order in which PackMsg wrote them.
  for (const std::string& line : lines) {
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "rename" || word == "lastread") {
      size_t tab = rest.find('\t');
      if (tab == std::string::npos) continue;
      std::string from = dir + "/" + rest.substr(0, tab), to = dir + "/" + rest.substr(tab + 1);
      // A missing source means this step was finished by an earlier run, which is what lets a cut
      // pack resume from the journal.
      if (!Exists(from)) continue;  // done before
      if (word == "lastread") {
        // rename replaces the readers' file in one step.
        if (rename(from.c_str(), to.c_str()) != 0) {
          *error = to + ": " + std::strerror(errno);
          return false;
        }
        continue;
      }
      // The name exists: if it is this same file, only the unlink is left to do; any other file
      // stops the pack.
      if (Exists(to)) {
        if (!SameFile(from, to)) {
          *error = to + ": taken by another message meanwhile; the pack stops here";
          return false;
        }
      } else if (link(from.c_str(), to.c_str()) != 0) {
        *error = to + ": " + std::strerror(errno);
        return false;
      }
      if (unlink(from.c_str()) != 0) {
        *error = from + ": " + std::strerror(errno);
        return false;
      }
      PackKillPoint("renamed");
    } else if (word == "highwater") {
      size_t tab = rest.find('\t');
      if (tab == std::string::npos) continue;
      // The number before the tab, cut to 16 bits as the replyTo word holds.
      uint16_t value = static_cast<uint16_t>(std::strtoul(rest.c_str(), nullptr, 10));
      if (!SetHighWater(dir + "/" + rest.substr(tab + 1), value)) {
        *error = dir + "/" + rest.substr(tab + 1) + ": the high-water mark cannot be written";
        return false;
      }
    } else if (word == "own") {
      own.push_back(rest);
    }
  }
  // The renames reach the disk before the caller's pointers are saved and before the journal is
  // removed.
  files::SyncFolder(dir);
  // When `apply` fails the journal stays, so the next FinishMsgPack tries the whole plan again.
  if (apply && !own.empty() && !apply(own)) {
    *error = dir + ": our own pointers into the base cannot be saved yet";
    return false;
  }
  std::string journal = dir + "/" + kJournal;
  // Already gone is accepted.
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) {
    *error = journal + ": " + std::strerror(errno);
    return false;
  }
  files::SyncFolder(dir);
  return true;
}

// A last piece with no '\n' is dropped, so a journal cut inside its "end" line does not end with
// "end".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool FinishMsgPack(const std::string& path,
                   const std::function<bool(const std::vector<std::string>&)>& apply,
                   std::string* error) {
  std::string journal = path + "/" + kJournal;
  // With no journal, a new lastread file left by a run cut before its journal was written is
  // removed.
  if (!Exists(journal)) {
    unlink((path + "/" + kNewLastread).c_str());
    return true;
  }
  // Read with a cap of 64 MiB.
  std::vector<std::string> lines = Lines(ReadSmallFile(journal, 64u << 20));
  // Without a final "end" the plan was never whole: nothing was renamed yet, so it and the new
  // lastread file are removed.
  if (lines.empty() || lines.back() != "end") {
    // Cut while the plan was written: nothing was renamed yet.
    unlink(journal.c_str());
    unlink((path + "/" + kNewLastread).c_str());
    files::SyncFolder(path);
    return true;
  }
  return CarryOut(path, lines, apply, error);
}

UpkeepStatus PurgeMsg(const std::string& path, const PurgeRule& rule, const DamageReport& damage,
                      PurgeCounts* counts) {
  MsgFiles f;
  ListFolder(path, &f);
  // Example: 120 messages with keep_max 100 give 20, so the 20 lowest numbers are over the limit.
  // A keep_max of 0 sets no limit.
  uint64_t beyond_max =
      rule.keep_max > 0 && f.names.size() > rule.keep_max ? f.names.size() - rule.keep_max : 0;
  uint64_t seen = 0;
  std::string header;
  BaseStatus s = BaseStatus::Ok();
  for (const auto& [number, name] : f.names) {
    // `seen` counts every listed message in ascending order, damaged and unscanned ones included.
    bool over_max = seen++ < beyond_max;
    std::string file = path + "/" + name;
    struct stat st;
    // Gone since the folder was listed: not counted at all.
    if (!ReadHeader(file, &header, &st)) continue;  // gone meanwhile
    if (header.size() < kMsgHeaderSize) {
      ++counts->damaged;
      if (damage)
        damage(number, BaseStatus::Error(file, static_cast<int64_t>(header.size()),
                                         "shorter than the 190-byte header"));
      continue;
    }
    // Messages above the scanned number are kept whatever their age.
    if (number > rule.scanned_up_to) {
      ++counts->unscanned;
      ++counts->kept;
      continue;
    }
    uint16_t attr = jam::GetU16(reinterpret_cast<const uint8_t*>(header.data()) + kAttribute);
    // Local messages not yet sent are always kept.
    if ((attr & kAttrLocal) != 0 && (attr & kAttrSent) == 0) {
      ++counts->unsent;
      ++counts->kept;
      continue;
    }
    // Arrived: when the file was written here. Written: the header's date, else the file's.
    int64_t date = st.st_mtime;
    if (rule.by_written) {
      uint32_t written = 0;
      std::string text(header.data() + kDate, strnlen(header.data() + kDate, kDateSize));
      // When the header's date text does not parse, the file's mtime stays as the date.
      if (DateTextToSeconds(text, &written)) date = written;
    }
    // An older_than of 0 turns the age rule off.
    bool too_old = rule.older_than > 0 && date < rule.older_than;
    if (!over_max && !too_old) {
      ++counts->kept;
      continue;
    }
    // A file already gone counts as removed; any other failure stops the purge at this message.
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      s = BaseStatus::Error(file, -1, std::string("cannot remove: ") + std::strerror(errno));
      break;
    }
    ++counts->removed;
  }
  // The folder is synced only when something was removed.
  if (counts->removed > 0) files::SyncFolder(path);
  return UpkeepStatus{s, false};
}

UpkeepStatus PackMsg(const std::string& path, const OwnPointers& own, PackCounts* counts) {
  std::string error;
  // A pack cut earlier is finished before a new one is planned.
  if (!FinishMsgPack(path, own.apply, &error))
    return UpkeepStatus{BaseStatus::Error(path + "/" + kJournal, -1, error), false};
  MsgFiles f;
  ListFolder(path, &f);
  // Numbering starts at 2 when 1.msg holds the high-water mark.
  uint32_t next = f.has_high_water ? 2 : 1;
  std::vector<std::pair<uint32_t, uint32_t>> moves;  // every message, moved or not
  // Example: 2, 7 and 9 with a mark give (2,2), (7,3) and (9,4). New numbers never exceed old
  // ones, and the ascending order means each target name is free or was vacated by an earlier
  // rename.
  for (const auto& [number, name] : f.names) moves.emplace_back(number, next++);
  counts->kept = static_cast<uint32_t>(moves.size());
  uint32_t highest = f.names.empty() ? 0 : f.names.rbegin()->first;

  std::string plan;
  for (size_t i = 0; i < moves.size(); ++i) {
    // Messages already at their new number get no rename line.
    if (moves[i].first == moves[i].second) continue;
    counts->renumbered.push_back(moves[i]);
    plan += "rename " + f.names[moves[i].first] + "\t" + std::to_string(moves[i].second) + ".msg\n";
  }
  // The readers' lastread file: 16-bit numbers, one per user.
  std::string lastread;
  bool lastread_changed = false;
  if (!f.lastread.empty()) {
    lastread = ReadSmallFile(path + "/" + f.lastread, 1u << 20);
    // A file of odd size is refused, with the offset pointing at its half number.
    if (lastread.size() % 2 != 0)
      return UpkeepStatus{
          BaseStatus::Error(path + "/" + f.lastread, static_cast<int64_t>(lastread.size() - 1),
                            "ends with half a number"),
          false};
    for (size_t at = 0; at + 2 <= lastread.size(); at += 2) {
      auto* p = reinterpret_cast<uint8_t*>(lastread.data()) + at;
      uint32_t value = jam::GetU16(p);
      // Records the user's index, the pointer and the highest number found.
      if (value > highest)
        counts->lastread_beyond.push_back({static_cast<uint32_t>(at / 2), value, highest});
      // A pointer to a removed message moves to the last surviving message below it, or to 0.
      uint32_t mapped = MapNumber(moves, value);
      if (mapped != value) {
        jam::PutU16(p, static_cast<uint16_t>(std::min<uint32_t>(mapped, 0xFFFF)));
        lastread_changed = true;
      }
    }
  }
  uint32_t high_water = f.has_high_water ? MapNumber(moves, f.high_water) : 0;
  bool high_water_changed = f.has_high_water && high_water != f.high_water;
  // Nothing changes, so no journal is written.
  if (plan.empty() && !lastread_changed && !high_water_changed) return UpkeepStatus{};

  std::string new_lastread = path + "/" + kNewLastread;
  if (lastread_changed) {
    // A leftover from a cut run is removed first.
    unlink(new_lastread.c_str());
    if (int e = files::WriteNewFile(new_lastread, lastread); e != 0) {
      errno = e;
      return UpkeepStatus{BaseStatus::Error(new_lastread, -1, std::strerror(e)), false};
    }
    plan += std::string("lastread ") + kNewLastread + "\t" + f.lastread + "\n";
  }
  if (high_water_changed)
    plan += "highwater " + std::to_string(high_water) + "\t" + f.high_water_name + "\n";
  // The caller's plan lines are written into the same journal, so they are carried out once the
  // renames are done.
  if (own.plan)
    for (const std::string& line : own.plan(moves)) plan += "own " + line + "\n";
  plan += "end\n";
  std::string journal = path + "/" + kJournal;
  // The journal and a synced folder come before the first rename; on failure the new lastread file
  // goes too, leaving the base untouched.
  if (int e = files::WriteNewFile(journal, plan); e != 0 || files::SyncFolder(path) != 0) {
    unlink(journal.c_str());
    unlink(new_lastread.c_str());
    return UpkeepStatus{BaseStatus::Error(journal, -1, "cannot write the plan"), false};
  }
  PackKillPoint("journal");
  // The same CarryOut that FinishMsgPack uses to resume a cut pack.
  if (!CarryOut(path, Lines(plan), own.apply, &error))
    return UpkeepStatus{BaseStatus::Error(journal, -1, error), false};
  return UpkeepStatus{};
}

}  // namespace tv::kernel
