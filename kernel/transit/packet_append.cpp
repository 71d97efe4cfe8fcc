#include "kernel/transit/packet_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

// A packet open for reading, its size, and whether it ends as a packet does.
struct OpenPacket {
  files::UniqueFd fd;
  off_t size = 0;
  mode_t mode = 0644;
};

// 0, ENOENT when missing, EINVAL when it is no packet we can take apart, or another errno.
int OpenForCopy(const std::string& path, OpenPacket* p) {
  p->fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!p->fd.valid()) return errno;
  struct stat st {};
  if (fstat(p->fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  p->size = st.st_size;
  p->mode = st.st_mode & 07777;
  if (p->size < static_cast<off_t>(kPacketHeaderSize + kPacketEndSize)) return EINVAL;
  char end[2];
  size_t got = 0;
  if (int e = files::PreadAll(p->fd.get(), end, 2, p->size - 2, &got); e != 0) return e;
  if (got != 2 || end[0] != 0 || end[1] != 0) return EINVAL;
  return 0;
}

// Copies bytes [from, to) of `in` to the end of `out`.
int CopyRange(int in, off_t from, off_t to, int out) {
  std::vector<char> buf(1 << 16);
  while (from < to) {
    size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(buf.size())));
    size_t got = 0;
    if (int e = files::PreadAll(in, buf.data(), want, from, &got); e != 0) return e;
    if (got != want) return EIO;  // shrank under us
    if (int e = files::WriteAll(out, buf.data(), got); e != 0) return e;
    from += static_cast<off_t>(got);
  }
  return 0;
}

// True when `target` ends with the messages and the end of `source` (all after its header).
bool EndsWithMessagesOf(const OpenPacket& target, const OpenPacket& source) {
  off_t tail = source.size - static_cast<off_t>(kPacketHeaderSize);
  if (target.size - static_cast<off_t>(kPacketHeaderSize) < tail) return false;
  std::vector<char> a(1 << 16), b(1 << 16);
  for (off_t done = 0; done < tail;) {
    size_t want = static_cast<size_t>(std::min<off_t>(tail - done, static_cast<off_t>(a.size())));
    size_t ga = 0, gb = 0;
    if (files::PreadAll(target.fd.get(), a.data(), want, target.size - tail + done, &ga) != 0 ||
        files::PreadAll(source.fd.get(), b.data(), want, kPacketHeaderSize + done, &gb) != 0 ||
        ga != want || gb != want || std::memcmp(a.data(), b.data(), want) != 0)
      return false;
    done += static_cast<off_t>(want);
  }
  return true;
}

}  // namespace

AppendResult AppendPacket(const std::string& source, const std::string& target) {
  AppendResult r;
  auto fail = [&](AppendResult::Kind kind, const std::string& file, int error) {
    r.kind = kind;
    r.file = file;
    r.error = error;
    return r;
  };
  OpenPacket src;
  if (int e = OpenForCopy(source, &src); e != 0)
    return fail(e == EINVAL ? AppendResult::kBadSource : AppendResult::kIoError, source, e);
  OpenPacket old;
  int old_state = OpenForCopy(target, &old);
  if (old_state == EINVAL) return fail(AppendResult::kBadTarget, target, EINVAL);
  if (old_state != 0 && old_state != ENOENT) return fail(AppendResult::kIoError, target, old_state);
  bool fresh = old_state == ENOENT;
  if (!fresh && EndsWithMessagesOf(old, src)) {
    r.kind = AppendResult::kAlreadyThere;
    return r;
  }

  std::string folder = files::FolderOf(target);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%016llx",
                static_cast<unsigned long long>(files::RandomWord()));
  // Not a name the mailer takes for outbound mail, so a run cut short leaves nothing it sends.
  std::string temp = folder + "/.trelvane-" + suffix + ".tmp";
  int e = files::WriteNewFile(
      temp,
      [&](int out) {
        // The packet keeps the mode it had, whoever set it (the mailer may run as another user).
        if (!fresh && fchmod(out, old.mode) != 0) return errno;
        if (fresh) return CopyRange(src.fd.get(), 0, src.size, out);
        int c = CopyRange(old.fd.get(), 0, old.size - static_cast<off_t>(kPacketEndSize), out);
        if (c == 0) c = CopyRange(src.fd.get(), kPacketHeaderSize, src.size, out);  // with the end
        return c;
      },
      0666);
  if (e == 0 && rename(temp.c_str(), target.c_str()) != 0) {
    e = errno;
    unlink(temp.c_str());
  }
  if (e != 0) return fail(AppendResult::kIoError, target, e);
  if (int s = files::SyncFolder(folder); s != 0) return fail(AppendResult::kIoError, folder, s);
  return r;
}

}  // namespace tv::kernel
