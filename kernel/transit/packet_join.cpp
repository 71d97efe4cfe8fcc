/*
 * Joins a link's gathered packets into fewer packets under a size limit, through a journal so that
 * a kill at any moment leaves either the originals or the joined packet. JoinPackets walks the
 * names in order, measures each with PacketSize, and groups packets whose message bytes fit the
 * limit. Each group of two or more goes to Join, which writes the joined file under a .tmp name
 * with WriteJoined and CopyRange, then makes join.journal durable before anything is renamed or
 * removed. FinishPacketJoin is the only step that acts on a journal, both right after Join and for
 * a journal a killed run left behind.
 */
#include "kernel/transit/packet_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/fs_ops.h"
#include "kernel/transit/outgoing_packets.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/packet_format.h"

namespace tv::kernel {

namespace {

// The journal sits in the gathering folder itself, so one folder sync makes its rename durable
// together with the packets' own renames and unlinks.
constexpr char kJournal[] = "join.journal";
constexpr size_t kEnd = 2;  // the two zero bytes that end a packet

// lstat, so even a dangling symlink counts as a taken name when Join picks a stem.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The size of a gathered packet when it is one (a header, its last two bytes zero), else 0.
uint64_t PacketSize(const std::string& path) {
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file too short for a header and the end has no message bytes to take; answering 0 makes
  // JoinPackets pass it through untouched.
  if (size < pkt::kHeaderSize + kEnd) return 0;
  char end[kEnd];
  size_t got = 0;
  if (files::PreadAll(fd.get(), end, kEnd, static_cast<off_t>(size - kEnd), &got) != 0 ||
      got != kEnd || end[0] != 0 || end[1] != 0)
    return 0;
  // WriteJoined relies on this size: sizes[i] minus header and end is the message byte count,
  // which the check above keeps from going negative.
  return size;
}

// Appends bytes [from, from + count) of `path` to `out`: 0 or errno.
int CopyRange(const std::string& path, uint64_t from, uint64_t count, int out) {
  // Each call opens the file anew, so WriteJoined opens the first packet twice, once for its
  // header and once for its messages.
  files::UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return errno;
  std::vector<char> buf(1 << 16);
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, buf.size()));
    size_t got = 0;
    if (int e = files::PreadAll(in.get(), buf.data(), want, static_cast<off_t>(from), &got); e != 0)
      return e;
    if (got != want) return EIO;  // the packet shrank under us
    if (int e = files::WriteAll(out, buf.data(), got); e != 0) return e;
    from += got;
    count -= got;
  }
  return 0;
}

// Writes the packet that joins `group` (with their sizes) into the new file `path`, synced.
int WriteJoined(const std::string& gather, const std::vector<std::string>& group,
                const std::vector<uint64_t>& sizes, const std::string& path) {
  // The joined packet keeps group[0]'s header only; every packet adds just the bytes between its
  // header and its two-byte end, and one end is written last. Two packets of H+2+100 and H+2+50
  // bytes give H+150+2.
  return files::WriteNewFile(path, [&](int fd) {
    int e = CopyRange(gather + "/" + group[0], 0, pkt::kHeaderSize, fd);
    for (size_t i = 0; e == 0 && i < group.size(); ++i)
      e = CopyRange(gather + "/" + group[i], pkt::kHeaderSize, sizes[i] - pkt::kHeaderSize - kEnd,
                    fd);
    static const char kZeros[kEnd] = {0, 0};
    if (e == 0) e = files::WriteAll(fd, kZeros, kEnd);
    return e;
  });
}

// Joins `group` (two or more names) into one new packet; its name, or "" when nothing changed.
std::string Join(const std::string& gather, const std::vector<std::string>& group,
                 const std::vector<uint64_t>& sizes) {
  std::string stem;
  // Both the .pkt and the .tmp must be free: the temp is written under one and FinishPacketJoin
  // later renames it to the other.
  for (int tries = 0; tries < 16 && stem.empty(); ++tries) {
    stem = OrderedStem();  // after the packets it joins, before those gathered later
    if (Exists(gather + "/" + stem + ".pkt") || Exists(gather + "/" + stem + ".tmp")) stem.clear();
  }
  if (stem.empty()) return "";
  const std::string temp = gather + "/" + stem + ".tmp";
  const std::string name = stem + ".pkt";
  // The joined name comes first, then the replaced names, each with its newline; FinishPacketJoin
  // reads a last line without one as a torn write and ignores it.
  std::string journal_text = name + "\n";
  for (const std::string& g : group) journal_text += g + "\n";
  const std::string journal = gather + "/" + kJournal;
  const std::string journal_temp = journal + ".tmp";
  unlink(journal_temp.c_str());
  // The order matters: the joined packet is complete on disk before any journal names it, the
  // journal appears only through the rename, and the folder sync makes both durable before
  // FinishPacketJoin removes any original.
  int e = WriteJoined(gather, group, sizes, temp);
  if (e == 0) e = files::WriteNewFile(journal_temp, journal_text);
  if (e == 0 && rename(journal_temp.c_str(), journal.c_str()) != 0) e = errno;
  if (e == 0) e = files::SyncFolder(gather);
  // Any failure before the journal is durable undoes the join entirely: temp, journal temp and
  // journal go, and the empty answer makes JoinPackets bundle the group unjoined.
  if (e != 0) {
    k::Log("outbound.join.failed", {gather, std::strerror(e)});
    unlink(temp.c_str());
    unlink(journal_temp.c_str());
    unlink(journal.c_str());
    return "";
  }
  // From here the journal finishes the join, whatever happens.
  FinishPacketJoin(gather);
  // The name is answered only when the rename really happened; when FinishPacketJoin could not
  // rename, it dropped the journal and the originals stay.
  return Exists(gather + "/" + name) ? name : "";
}

}  // namespace

void FinishPacketJoin(const std::string& gather) {
  const std::string journal = gather + "/" + kJournal;
  // A journal.tmp never reached its rename, so it promises nothing and goes first.
  unlink((journal + ".tmp").c_str());
  files::UniqueFd fd(open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return;
  std::string text(1 << 20, '\0');
  size_t got = 0;
  if (files::ReadAll(fd.get(), text.data(), text.size(), &got) != 0) return;
  text.resize(got);
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a line without its end: the journal was never whole
    std::string n = text.substr(at, nl - at);
    at = nl + 1;
    // One empty name, one holding a slash or one starting with a dot leaves the whole journal as
    // it is and unlinks nothing.
    if (n.empty() || n.find('/') != std::string::npos || n[0] == '.') return;  // not ours
    names.push_back(n);
  }
  if (names.empty()) return;
  const std::string joined = names[0];
  // Dropping the last four characters removes the ".pkt" Join appended and finds the matching
  // .tmp.
  const std::string stem = joined.substr(0, joined.size() - 4);
  const std::string temp = gather + "/" + stem + ".tmp";
  // The temp is renamed only while the joined name is still free, and RenameNoReplace does not
  // overwrite a packet that appears meanwhile; on failure temp and journal go and the originals
  // stay, so nothing was joined.
  if (Exists(temp) && !Exists(gather + "/" + joined)) {
    if (RenameNoReplace(temp, gather + "/" + joined) != 0) {
      unlink(temp.c_str());
      unlink(journal.c_str());
      (void)files::SyncFolder(gather);
      return;
    }
    (void)files::SyncFolder(gather);
  }
  // With neither a renamed packet nor a temp there is nothing to finish; dropping the journal
  // keeps the originals.
  if (!Exists(gather + "/" + joined)) {
    unlink(journal.c_str());
    (void)files::SyncFolder(gather);
    return;
  }
  // The replaced packets go and are synced away before the journal is removed, so a kill in
  // between leaves a journal that repeats these unlinks on the next run, where the already missing
  // names are simply not found.
  for (size_t i = 1; i < names.size(); ++i) unlink((gather + "/" + names[i]).c_str());
  (void)files::SyncFolder(gather);
  unlink(journal.c_str());
  (void)files::SyncFolder(gather);
}

std::vector<std::string> JoinPackets(const std::string& gather,
                                     const std::vector<std::string>& names, uint64_t limit) {
  std::vector<std::string> out;
  std::vector<std::string> group;
  std::vector<uint64_t> sizes;
  uint64_t size = 0;
  // flush emits the open group: a single packet passes under its own name, several are joined, and
  // a failed join hands all of them back in order; size restarts at header plus end, the fixed
  // cost of the next joined packet.
  auto flush = [&] {
    if (group.size() == 1) out.push_back(group[0]);
    if (group.size() > 1) {
      std::string joined = Join(gather, group, sizes);
      if (joined.empty())
        out.insert(out.end(), group.begin(), group.end());
      else
        out.push_back(joined);
    }
    group.clear();
    sizes.clear();
    size = pkt::kHeaderSize + kEnd;
  };
  // With the group still empty, this first call only sets size.
  flush();
  for (const std::string& name : names) {
    uint64_t bytes = PacketSize(gather + "/" + name);
    if (bytes == 0) {
      // The name goes to the output at once, ahead of any group still open.
      out.push_back(name);  // bundled as it is; whatever it holds goes on unchanged
      continue;
    }
    uint64_t adds = bytes - pkt::kHeaderSize - kEnd;
    // A new group starts only when the current one is non-empty and would pass the limit, so a
    // packet larger than the limit still forms a group of its own. With header and end of 60 bytes
    // and a limit of 1000, message bytes 400, 400, 400 give 460, 860, then 1260 > 1000: the third
    // opens a new group.
    if (!group.empty() && limit != 0 && size + adds > limit) flush();
    group.push_back(name);
    sizes.push_back(bytes);
    size += adds;
  }
  flush();
  return out;
}

}  // namespace tv::kernel
