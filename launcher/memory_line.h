// The memory line printed after the run when the kernel asks for it (LauncherRecord::showMemory).
#ifndef TRELVANE_LAUNCHER_MEMORY_LINE_H_
#define TRELVANE_LAUNCHER_MEMORY_LINE_H_

#include <cstdint>
#include <string>

#include "trelvane/kernel_api.h"

namespace tv::launcher {

// Bytes in live allocations of the process heap (glibc mallinfo2: in-use bytes of the arenas plus
// the blocks the allocator mapped by themselves).
int64_t HeapBytesInUse();

// The line, one console request per step: attribute 12 "    In asshole ", attribute 15 the number
// with thousands separators, attribute 12 " bytes.", then `restore_attr` and the line ended.
//
// The steps go straight to the launcher's console service, the same callback the kernel's
// conSetColor/conWrite/conWriteLn lead to: the kernel lets go of the launcher's record when
// kernelRun returns, so its console operations print nothing by the time this line is due.
void PrintMemoryLine(int64_t bytes, uint8_t restore_attr, ConsoleServiceFn console);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_MEMORY_LINE_H_
