// The kernel's one table of handles for lists, configuration blocks, macro sets, message records
// and free-standing list items. A handle is 32 bits, never 0, and carries a generation so that a
// freed handle is never taken for a newer object.
#ifndef TRELVANE_KERNEL_HANDLE_TABLE_H_
#define TRELVANE_KERNEL_HANDLE_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "trelvane/kernel_api.h"

namespace tv::kernel {

enum class HandleKind : uint8_t { kList = 1, kBlock, kMacroSet, kRecord, kItem };

// Registers `object` (owned by the caller, not by the table) and answers its new handle.
TvHandle HandleAdd(HandleKind kind, void* object);
// The object of a live handle of that kind; otherwise nullptr, and "kernel.bad.handle" is logged
// (once per handle value).
void* HandleLookup(TvHandle handle, HandleKind kind);
// The same, naming the operation in the log line.
void* HandleLookup(TvHandle handle, HandleKind kind, const char* operation);
// The same without the log line, for callers that only probe.
void* HandleFind(TvHandle handle, HandleKind kind);
// Forgets the handle; the caller frees the object.
void HandleRemove(TvHandle handle);
// Forgets every handle (end of a run).
void HandleReset();
// Live handles of every kind, for leak checks in tests.
size_t HandleCount();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_HANDLE_TABLE_H_
