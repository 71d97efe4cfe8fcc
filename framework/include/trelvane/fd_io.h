// The small POSIX pieces under the framework's file helpers: one write loop, the random part of
// temporary names and the folder part of a path. Failures come back as errno values.
#ifndef TRELVANE_FD_IO_H_
#define TRELVANE_FD_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::files {

// Writes all `size` bytes at `p` to `fd`, going on after EINTR and short writes. 0 or the errno
// of the failing write; a write that takes nothing is EIO, so the loop always ends.
int WriteAll(int fd, const char* p, size_t size);

// 64 random bits for a temporary name (getrandom, else the clock and the process id).
uint64_t RandomWord();

// The folder part of `path`: "." when it has no '/', "/" for a name right below the root.
std::string FolderOf(const std::string& path);

}  // namespace tv::files

#endif  // TRELVANE_FD_IO_H_
