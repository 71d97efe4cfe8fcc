// The kernel's named variables: case-insensitive names, texts of at most 255 bytes. They live for
// one run.
#ifndef TRELVANE_KERNEL_VARIABLES_H_
#define TRELVANE_KERNEL_VARIABLES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::kernel {

std::string VarValue(std::string_view name);  // "" when unset
void VarStore(std::string_view name, std::string_view value);
void VariablesReset();

// The value of `name`, created empty when unset, for a caller that reads one variable very often
// (once a scanned message): the pointer stays valid until the next VariablesReset, and
// VariablesResets() counts those, so a holder knows when to ask again.
const std::string* VarSlot(std::string_view name);
uint64_t VariablesResets();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_VARIABLES_H_
