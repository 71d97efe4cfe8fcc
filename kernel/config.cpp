// The loaded configuration and the cfg... operations over it.
#include "kernel/config.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "kernel/config_parser.h"
#include "kernel/entry_guard.h"
#include "kernel/handle_table.h"
#include "kernel/kernel_lists.h"
#include "kernel/kernel_text.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// The one loaded configuration. The maps hold raw pointers into blocks owned by `data.blocks`, so
// they stay valid only while those blocks live; ConfigReset replaces everything at once. Map keys
// are folded with UpperText, and emplace never replaces, so for a duplicated name the first block
// wins.
struct Loaded {
  bool loaded = false;
  std::string path;
  std::string dir;
  ConfigData data;
  // Each parsed global pair is appended under its folded key, so a repeated key keeps all its
  // values in file order.
  std::unordered_map<std::string, std::vector<std::string>> globals;  // folded key -> values
  std::unordered_map<std::string, ConfigBlock*> by_name;              // first block of a name
  std::unordered_map<std::string, ConfigBlock*> areas;                // Area blocks by tag
};

// A function-local static, so the configuration lives for the whole process and is built on first
// use.
Loaded& C() {
  static Loaded loaded;
  return loaded;
}

// A relative path is joined onto the current folder ("." if getcwd fails) and then cut at its last
// slash. For example, "node.cfg" with current folder /srv/node gives /srv/node/node.cfg, then
// /srv/node; "/node.cfg" has its slash at 0 and gives "/".
std::string AbsoluteDir(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char buf[PATH_MAX];
    std::string cwd = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
    abs = cwd + "/" + path;
  }
  size_t slash = abs.rfind('/');
  if (slash == 0) return "/";
  return abs.substr(0, slash);
}

// Looks the key up folded, so "address" finds "Address"; nullptr when the key was never written.
const std::vector<std::string>* Globals(std::string_view key) {
  Loaded& c = C();
  auto it = c.globals.find(UpperText(key));
  return it == c.globals.end() ? nullptr : &it->second;
}

// Passes the operation's name on to HandleLookup, unlike BlockOf, which uses HandleFind.
const ConfigBlock* Block(TvHandle handle, const char* op) {
  return static_cast<const ConfigBlock*>(HandleLookup(handle, HandleKind::kBlock, op));
}

// Counts loads and resets, so that tables built from the configuration know when to build again.
uint64_t& Generation() {
  static uint64_t generation = 0;
  return generation;
}

}  // namespace

// Resets first, so a failed parse leaves nothing loaded. It parses into a local and moves the
// result in only on success, so a half-read file never becomes the loaded state.
bool ConfigLoad(const std::string& path, std::string* error) {
  ConfigReset();
  ConfigData data;
  ConfigError err;
  if (!ParseConfigFile(path, &data, &err)) {
    if (error != nullptr) *error = err.Text();
    return false;
  }
  Loaded& c = C();
  c.data = std::move(data);
  c.path = path;
  c.dir = AbsoluteDir(path);
  for (auto& [key, value] : c.data.globals) c.globals[UpperText(key)].push_back(value);
  for (auto& block : c.data.blocks) {
    // Every block gets a handle here; ConfigReset removes the nonzero ones.
    block->handle = HandleAdd(HandleKind::kBlock, block.get());
    std::string name = UpperText(block->name);
    c.by_name.emplace(name, block.get());
    if (block->kind == "Area") c.areas.emplace(name, block.get());
  }
  c.loaded = true;
  return true;
}

uint64_t ConfigGeneration() {
  return Generation();
}

// The generation is bumped even when nothing was loaded. Handles are removed before the blocks are
// freed by the assignment, so the handle table never points at freed blocks; a handle of 0 was
// never registered.
void ConfigReset() {
  ++Generation();
  Loaded& c = C();
  for (auto& block : c.data.blocks)
    if (block->handle != 0) HandleRemove(block->handle);
  c = Loaded();
}

bool ConfigLoaded() {
  return C().loaded;
}

// The name is compared folded, so "FOO" is refused when "Foo" exists. The block is moved into a
// unique_ptr so its address, which the handle and both maps keep, survives growth of
// `data.blocks`.
const ConfigBlock* ConfigAddBlock(ConfigBlock block) {
  Loaded& c = C();
  std::string name = UpperText(block.name);
  if (!c.loaded || c.by_name.count(name) != 0) return nullptr;
  auto owned = std::make_unique<ConfigBlock>(std::move(block));
  ConfigBlock* raw = owned.get();
  raw->handle = HandleAdd(HandleKind::kBlock, raw);
  c.data.blocks.push_back(std::move(owned));
  c.by_name.emplace(name, raw);
  if (raw->kind == "Area") c.areas.emplace(name, raw);
  return raw;
}

// A linear scan with folded comparison, so each call walks all blocks.
std::vector<const ConfigBlock*> BlocksOfKind(std::string_view kind) {
  std::vector<const ConfigBlock*> out;
  for (auto& block : C().data.blocks)
    if (SameFolded(block->kind, kind)) out.push_back(block.get());
  return out;
}

const ConfigBlock* BlockOf(TvHandle handle) {
  return static_cast<const ConfigBlock*>(HandleFind(handle, HandleKind::kBlock));
}

// "Name" answers the block's name whatever its keys hold; otherwise the first matching key wins.
std::optional<std::string> BlockValue(const ConfigBlock& block, std::string_view key) {
  if (SameFolded(key, "Name")) return block.name;
  for (const auto& [k, v] : block.keys)
    if (SameFolded(k, key)) return v;
  return std::nullopt;
}

std::vector<std::string> BlockValues(const ConfigBlock& block, std::string_view key) {
  if (SameFolded(key, "Name")) return {block.name};
  std::vector<std::string> out;
  for (const auto& [k, v] : block.keys)
    if (SameFolded(k, key)) out.push_back(v);
  return out;
}

std::optional<std::string> GlobalValue(std::string_view key) {
  const std::vector<std::string>* v = Globals(key);
  if (v == nullptr || v->empty()) return std::nullopt;
  return v->front();
}

std::vector<std::string> GlobalValues(std::string_view key) {
  const std::vector<std::string>* v = Globals(key);
  return v == nullptr ? std::vector<std::string>() : *v;
}

const ConfigData& LoadedConfigData() {
  return C().data;
}

std::string ConfigFilePath() {
  return C().path;
}
std::string ConfigDirectory() {
  return C().dir;
}

// A whole decimal number with an optional sign, blanks around it allowed; 0 otherwise.
int32_t TextToInt(std::string_view text) {
  std::string t = TrimText(text);
  if (t.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return 0;
  return static_cast<int32_t>(v);
}

}  // namespace tv::kernel

using namespace tv;          // NOLINT: the framework's text helpers
using namespace tv::kernel;  // NOLINT: the C operations below are thin shells

extern "C" {

void cfgGetString(const uint8_t* key, uint8_t* out) noexcept {
  // The output is emptied before the guarded body, so the caller gets an empty string if the body
  // fails.
  if (out != nullptr) out[0] = 0;
  Guarded("cfgGetString", [&] {
    std::optional<std::string> value = GlobalValue(PasView(key));
    // An unset key falls back to the plug-in default for the state-folder keys; other unset keys
    // give "".
    if (!value.has_value()) value = PluginKeyDefault(PasView(key));
    ToPas(value.value_or(std::string()), out);
  });
}

int32_t cfgGetInt(const uint8_t* key) noexcept {
  // A missing key becomes "", which TextToInt reads as 0, the same as the guard's fallback.
  return Guarded("cfgGetInt", int32_t{0},
                 [&] { return TextToInt(GlobalValue(PasView(key)).value_or(std::string())); });
}

uint8_t cfgGetBool(const uint8_t* key) noexcept {
  return Guarded("cfgGetBool", uint8_t{0}, [&]() -> uint8_t {
    return IsTrueText(GlobalValue(PasView(key)).value_or(std::string())) ? 1 : 0;
  });
}

// Appends to the caller's list without clearing it; nothing happens for a bad list handle or an
// unset key.
void cfgGetList(const uint8_t* key, TvHandle list) noexcept {
  Guarded("cfgGetList", [&] {
    if (HandleLookup(list, HandleKind::kList, "cfgGetList") == nullptr) return;
    const std::vector<std::string>* v = Globals(PasView(key));
    if (v == nullptr) return;
    for (const std::string& s : *v) ListAppendText(list, s);
  });
}

TvHandle cfgAreas(void) noexcept {
  // The list is created outside the guard, so a handle comes back even if filling it fails. Each
  // entry is an Area block's handle as PointerText.
  TvHandle list = listCreate();
  Guarded("cfgAreas", [&] {
    for (auto& block : C().data.blocks)
      if (block->kind == "Area") ListAppendText(list, PointerText(block->handle));
  });
  return list;
}

// The tag is trimmed and folded before lookup, so " foo " finds area FOO; 0 when there is none.
TvHandle cfgFindArea(const uint8_t* tag) noexcept {
  return Guarded("cfgFindArea", TvHandle{0}, [&]() -> TvHandle {
    Loaded& c = C();
    auto it = c.areas.find(UpperText(TrimText(PasView(tag))));
    return it == c.areas.end() ? 0 : it->second->handle;
  });
}

// Searches blocks of any kind by folded name; the first block of a name answers.
TvHandle cfgFindBlock(const uint8_t* name) noexcept {
  return Guarded("cfgFindBlock", TvHandle{0}, [&]() -> TvHandle {
    Loaded& c = C();
    auto it = c.by_name.find(UpperText(TrimText(PasView(name))));
    return it == c.by_name.end() ? 0 : it->second->handle;
  });
}

void cfgBlockString(TvHandle block, const uint8_t* key, uint8_t* out) noexcept {
  if (out != nullptr) out[0] = 0;
  Guarded("cfgBlockString", [&] {
    const ConfigBlock* b = Block(block, "cfgBlockString");
    ToPas(b == nullptr ? std::string() : BlockValue(*b, PasView(key)).value_or(std::string()), out);
  });
}

void cfgBlockList(TvHandle block, const uint8_t* key, TvHandle list) noexcept {
  Guarded("cfgBlockList", [&] {
    const ConfigBlock* b = Block(block, "cfgBlockList");
    if (b == nullptr || HandleLookup(list, HandleKind::kList, "cfgBlockList") == nullptr) return;
    for (const std::string& s : BlockValues(*b, PasView(key))) ListAppendText(list, s);
  });
}

// An area's own value, else the global key of that name.
uint8_t cfgAreaBool(TvHandle block, const uint8_t* key) noexcept {
  return Guarded("cfgAreaBool", uint8_t{0}, [&]() -> uint8_t {
    const ConfigBlock* b = Block(block, "cfgAreaBool");
    if (b == nullptr) return 0;
    std::optional<std::string> v = BlockValue(*b, PasView(key));
    if (!v.has_value()) v = GlobalValue(PasView(key));
    return v.has_value() && IsTrueText(*v) ? 1 : 0;
  });
}

// Reads only the block's own value, with no global fallback.
uint8_t cfgBlockBool(TvHandle block, const uint8_t* key) noexcept {
  return Guarded("cfgBlockBool", uint8_t{0}, [&]() -> uint8_t {
    const ConfigBlock* b = Block(block, "cfgBlockBool");
    if (b == nullptr) return 0;
    std::optional<std::string> v = BlockValue(*b, PasView(key));
    return v.has_value() && IsTrueText(*v) ? 1 : 0;
  });
}

}  // extern "C"
