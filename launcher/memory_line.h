// The memory line printed after the run when the kernel asks for it (LauncherRecord::showMemory).
#ifndef TRELVANE_LAUNCHER_MEMORY_LINE_H_
#define TRELVANE_LAUNCHER_MEMORY_LINE_H_

#include <cstdint>
#include <string>

namespace tv::launcher {

// Bytes in live allocations of the process heap (glibc mallinfo2: in-use bytes of the arenas plus
// the blocks the allocator mapped by themselves).
int64_t HeapBytesInUse();

// The line through the kernel's console operations: attribute 12 "    In asshole ", attribute 15
// the number with thousands separators, attribute 12 " bytes.", then `restore_attr` and the line
// ended.
void PrintMemoryLine(int64_t bytes, uint8_t restore_attr);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_MEMORY_LINE_H_
