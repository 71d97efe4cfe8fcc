// What a configuration may hold: the keys of each block kind with their value types, defaults and
// meanings. The kernel's own keys are tables: its top-level keys KernelKeys() (config_keys.cpp,
// which KernelKey reads through), the keys of each block kind in config_schema.cpp, one line per
// key; each plug-in's keys come from the plug-in itself (code 7), so that a key added to a
// plug-in is known to `check` and `config` without a copy here. A test reads the sources and
// fails when a key is read by name that no table holds.
#ifndef TRELVANE_KERNEL_CONFIG_SCHEMA_H_
#define TRELVANE_KERNEL_CONFIG_SCHEMA_H_

#include <string>
#include <string_view>
#include <vector>

#include "kernel/config.h"
#include "kernel/plugin_host.h"

namespace tv::kernel {

struct KeyEntry {
  std::string key;  // a key ending in ".*" stands for every key with that prefix (Post.*)
  ValueType type = ValueType::kText;
  std::string default_value;  // "" : none
  std::string meaning;
  std::string owner;  // "" : the kernel; else the plug-in's service name
};

struct KeySchema {
  std::vector<KeyEntry> global, area, block, archiver, link;
  // Services of the loaded plug-ins that did not answer code 7: their keys cannot be checked.
  std::vector<std::string> unanswered;

  // The table of a block kind ("" or "Global": the top level); nullptr for an unknown kind.
  const std::vector<KeyEntry>* ForKind(std::string_view kind) const;
  // The key's entry in the table of that kind (case-insensitive), or nullptr.
  const KeyEntry* Find(std::string_view kind, std::string_view key) const;
};

// The kernel's tables and the keys the loaded plug-ins gave.
KeySchema BuildKeySchema(const std::vector<PluginInfo>& plugins);
// "number", "bool" ...: the words of code 7's TYPE field; kText for an unknown word.
ValueType ValueTypeOfWord(std::string_view word);
const char* ValueTypeWord(ValueType type);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_SCHEMA_H_
