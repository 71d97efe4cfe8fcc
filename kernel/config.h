// The node's configuration as the kernel holds it after loading (the file syntax is in
// config_parser.cpp). Blocks are Block, Area, Archiver and Link sections; keys compare
// case-insensitively, values keep their bytes.
#ifndef TRELVANE_KERNEL_CONFIG_H_
#define TRELVANE_KERNEL_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/kernel_api.h"

namespace tv::kernel {

struct ConfigBlock {
  std::string kind;  // "Block", "Area", "Archiver", "Link" as written in the file
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // in file order, repeated keys repeat
  TvHandle handle = 0;
};

// Every block of that kind ("Area", "Archiver", "Link", "Block"; case-insensitive), in file order.
std::vector<const ConfigBlock*> BlocksOfKind(std::string_view kind);
const ConfigBlock* BlockOf(TvHandle handle);  // nullptr for a bad handle
// The first value of a key in a block, or nullopt.
std::optional<std::string> BlockValue(const ConfigBlock& block, std::string_view key);
std::vector<std::string> BlockValues(const ConfigBlock& block, std::string_view key);
std::optional<std::string> GlobalValue(std::string_view key);
std::vector<std::string> GlobalValues(std::string_view key);
// The configuration file as given, and the folder it lies in (for relative defaults).
std::string ConfigFilePath();
std::string ConfigDirectory();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_H_
