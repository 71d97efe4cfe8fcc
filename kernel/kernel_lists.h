// Kernel lists inside the kernel: the C operations are in kernel_lists.cpp; these helpers let the
// kernel's own modules fill and read lists without going through short strings.
#ifndef TRELVANE_KERNEL_KERNEL_LISTS_H_
#define TRELVANE_KERNEL_KERNEL_LISTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/kernel_api.h"

namespace tv::kernel {

// Appends a text item (cut at 255 bytes) to a list; a bad handle is logged and nothing happens.
void ListAppendText(TvHandle list, std::string_view text);
// Appends every line as items, a line longer than 255 bytes as several items of at most 255.
void ListAppendLines(TvHandle list, const std::vector<std::string>& lines);
// Frees every list and free-standing item (end of a run).
void ListsReset();
size_t LiveLists();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_KERNEL_LISTS_H_
