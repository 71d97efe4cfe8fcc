// The node's configuration as the kernel holds it after loading (the file syntax is in
// config_parser.cpp). Blocks are Block, Area, Archiver and Link sections; keys compare
// case-insensitively, values keep their bytes.
#ifndef TRELVANE_KERNEL_CONFIG_H_
#define TRELVANE_KERNEL_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/value_type.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

// Where a key or a block line was written, so that the checker can point at it the way the
// parser points at a syntax error.
struct ConfigSpot {
  std::string file;      // as the parser opened it (an included file: relative to the includer's)
  int line = 0;          // 1-based
  std::string source;    // the line as written, without its end
  int column = 0;        // byte offset of the key in `source`
  int value_column = 0;  // byte offset of the value in `source` (its end when there is none)
  uint32_t order = 0;    // position among all keys and blocks, in reading order across includes
};

struct ConfigBlock {
  std::string kind;  // "Block", "Area", "Archiver", "Link" as written in the file
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // in file order, repeated keys repeat
  TvHandle handle = 0;
  ConfigSpot spot;                    // the opening line
  std::vector<ConfigSpot> key_spots;  // one per entry of `keys`, in the same order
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
std::string ConfigDirectory();  // absolute, no trailing slash; "" when nothing is loaded
struct ConfigData;
// The loaded configuration as parsed: globals and blocks in file order with their spots. Empty
// when nothing is loaded.
const ConfigData& LoadedConfigData();

// Loads a configuration file (replacing the one loaded before). False with "FILE:LINE: REASON" in
// *error; nothing stays loaded then.
bool ConfigLoad(const std::string& path, std::string* error);
void ConfigReset();  // forgets the configuration and frees its block handles
bool ConfigLoaded();
// Adds a block made at run time (an area created on first mail) after the loaded ones and gives
// it a handle; nullptr when nothing is loaded or a block of that name exists already. The
// generation does not change: tables built from the configuration stay valid.
const ConfigBlock* ConfigAddBlock(ConfigBlock block);
// Changes with every load and reset: a table built from the configuration is built again when the
// generation it was built for has passed.
uint64_t ConfigGeneration();

// The top-level keys the kernel itself reads, with their defaults and types: one table, in
// config_keys.cpp, which `check` and `config` read too.
struct KernelKeyInfo {
  const char* key;
  const char* default_value;  // "" : none
  bool is_path;               // a relative value is relative to the configuration folder
  const char* meaning;
  ValueType type = ValueType::kText;
};
const std::vector<KernelKeyInfo>& KernelKeys();
// The first value of a kernel key, else its default; a path key comes back resolved. A key that
// is not in KernelKeys() is a fault of the code (`check` would call it unknown): it is logged
// (config.key.unlisted) and read as it is.
std::string KernelKey(std::string_view key);
// `path` as an absolute path: a relative one is taken relative to the configuration folder (the
// current folder when no configuration is loaded). "" stays "".
std::string ResolvePath(std::string_view path);
// The folder for state kept between runs (StateDir, default "state" beside the configuration);
// not created here: callers dirMake it when they write.
std::string StateDirectory();
// The default of a plug-in's key that the plug-in cannot know itself because it lies in the
// state folder (folian's and hatcher's repack folders), or nullopt. cfgGetString answers it for
// such a key that is not set, so a node that places no files needs no keys for them.
std::optional<std::string> PluginKeyDefault(std::string_view key);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_H_
