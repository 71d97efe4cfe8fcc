#include <algorithm>

#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/config_parser.h"
#include "kernel/config_schema.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

namespace {

// Any key whose name ends in "Password" is shown as *** (a Link's Password, Post.pkt.Password ...).
bool IsSecret(std::string_view key) {
  constexpr std::string_view kWord = "Password";
  return key.size() >= kWord.size() && SameFolded(key.substr(key.size() - kWord.size()), kWord);
}

// The value as the configuration syntax reads it back: quoted when blanks at its ends or quotes
// would otherwise be lost.
std::string Written(std::string_view key, const std::string& value) {
  if (IsSecret(key) && !value.empty()) return "***";
  bool quote =
      !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                         value.back() == '\t' || value.find('"') != std::string::npos);
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string Line(std::string_view indent, const std::string& key, const std::string& value) {
  std::string line = std::string(indent) + key;
  if (value.empty()) return line;
  size_t width = indent.size() + 24;
  line.resize(std::max(width, line.size() + 1), ' ');
  return line + Written(key, value);
}

// "# from FILE" whenever the file the next lines come from changes.
void FromFile(const std::string& file, std::string* last) {
  if (file == *last) return;
  *last = file;
  ConsoleWrite("# from " + file, true);
}

int PrintAll() {
  const ConfigData& data = LoadedConfigData();
  std::string last;
  // Globals and blocks in the order they were read, across the included files.
  size_t g = 0, b = 0;
  while (g < data.globals.size() || b < data.blocks.size()) {
    bool global =
        b >= data.blocks.size() || (g < data.globals.size() && g < data.global_spots.size() &&
                                    data.global_spots[g].order < data.blocks[b]->spot.order);
    if (global) {
      if (g < data.global_spots.size()) FromFile(data.global_spots[g].file, &last);
      ConsoleWrite(Line("", data.globals[g].first, data.globals[g].second), true);
      ++g;
      continue;
    }
    const ConfigBlock& block = *data.blocks[b++];
    FromFile(block.spot.file, &last);
    ConsoleWrite(block.kind + " " + Written("", block.name), true);
    for (const auto& [key, value] : block.keys) ConsoleWrite(Line("  ", key, value), true);
    ConsoleWrite("End", true);
  }
  bool header = false;
  for (const KernelKeyInfo& k : KernelKeys()) {
    if (*k.default_value == '\0' || GlobalValue(k.key).has_value()) continue;
    if (!header) ConsoleWrite("# defaults: kernel keys not set in the files", true);
    header = true;
    ConsoleWrite(Line("", k.key, k.default_value), true);
  }
  return kExitOk;
}

}  // namespace

// `config [KEY]`: the effective configuration in the configuration's own syntax, like
// `postconf -n`: every key and block as set (includes resolved, each part headed by the file it
// comes from), then the kernel's keys that are not set with their defaults; passwords as ***.
// With KEY, the values of that global key (or its default), one per line; 64 for a key that is
// neither set nor one of the kernel's.
int CmdConfig(const CommandArgs& args) {
  if (args.empty()) return PrintAll();
  if (args.size() > 1) {
    ConsoleWrite("trelvane: config takes at most one KEY", true, true);
    return kExitUsage;
  }
  const std::string& key = args[0];
  std::vector<std::string> values = GlobalValues(key);
  if (values.empty()) {
    for (const KernelKeyInfo& k : KernelKeys())
      if (SameFolded(k.key, key)) values.emplace_back(k.default_value);
    if (values.empty()) {
      ConsoleWrite("trelvane: config: no key " + key + " is set or known", true, true);
      return kExitUsage;
    }
  }
  for (const std::string& v : values) ConsoleWrite(IsSecret(key) && !v.empty() ? "***" : v, true);
  return kExitOk;
}

// `complete WHAT`, for the shell completion: one name a line. WHAT is `areas` (every area tag),
// `message-areas` (areas with a base), `file-areas` (areas without one) or `fileechoes` (areas
// marked FileEcho and blocks or areas that name a Hatcher key: what `hatch` takes).
int CmdComplete(const CommandArgs& args) {
  if (args.size() != 1) return kExitUsage;
  const std::string& what = args[0];
  auto has_hatcher_key = [](const ConfigBlock& b) {
    return std::any_of(b.keys.begin(), b.keys.end(), [](const auto& kv) {
      return kv.first.size() > 8 && SameFolded(std::string_view(kv.first).substr(0, 8), "Hatcher.");
    });
  };
  for (const auto& block : LoadedConfigData().blocks) {
    const ConfigBlock& b = *block;
    bool area = SameFolded(b.kind, "Area");
    bool typed = area && BlockValue(b, "Type").has_value();
    bool wanted = false;
    if (what == "areas") {
      wanted = area;
    } else if (what == "message-areas") {
      wanted = typed;
    } else if (what == "file-areas") {
      wanted = area && !typed;
    } else if (what == "fileechoes") {
      wanted = (area && IsTrueText(BlockValue(b, "FileEcho").value_or(""))) ||
               ((area || SameFolded(b.kind, "Block")) && has_hatcher_key(b));
    } else {
      return kExitUsage;
    }
    if (wanted) ConsoleWrite(b.name, true);
  }
  return kExitOk;
}

}  // namespace tv::kernel
