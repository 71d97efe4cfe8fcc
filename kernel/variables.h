// The kernel's named variables: case-insensitive names, texts of at most 255 bytes. They live for
// one run.
#ifndef TRELVANE_KERNEL_VARIABLES_H_
#define TRELVANE_KERNEL_VARIABLES_H_

#include <string>
#include <string_view>

namespace tv::kernel {

std::string VarValue(std::string_view name);  // "" when unset
void VarStore(std::string_view name, std::string_view value);
void VariablesReset();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_VARIABLES_H_
