// The configuration keys the kernel itself reads, with their defaults. The README lists the same
// table for users.
#include <unistd.h>

#include "kernel/config.h"
#include "kernel/kernel_text.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

// Built once on the first call and kept for the program's life, so FindKey can hand out pointers
// into it. Each entry gives the key, its default, whether it is a path, a description and, for
// most, a value type.
const std::vector<KernelKeyInfo>& KernelKeys() {
  static const std::vector<KernelKeyInfo> keys = {
      {"Address", "", false, "the node's own address (zone:net/node.point)", ValueType::kAddress},
      {"LogFile", "trelvane.log", true, "the log, appended", ValueType::kFile},
      {"Log.Raw", "", true, "raw log for tools and tests: identifier<TAB>arguments per line",
       ValueType::kFile},
      {"Language", "", true,
       "language file; default english.lng beside the kernel library, else the installed one in "
       "../../share/trelvane from there"},
      {"StateDir", "state", true, "folder for state kept between runs (scan positions, locks)",
       ValueType::kFolderMade},
      {"Plugin", "", false,
       "NAME [PATH], repeated: the plug-ins to load; default VIVU FOLIAN HATCHER POSTOR ROUTEX "
       "from the plugins folder beside the kernel library"},
      {"Exec.Quiet", "No", false, "external commands run with their output sent to /dev/null",
       ValueType::kBool},
      {"Inbound", "inbound", true, "folder of incoming packets and files", ValueType::kFolder},
      {"BadArea", "", false, "area tag for messages that belong to no known area",
       ValueType::kArea},
      {"Flags.Dir", "", true, "folder for flag files", ValueType::kFolderMade},
      {"Inbound.Insecure", "", true,
       "the mailer's inbound of sessions without a password: only netmail to us and echomail "
       "from links without a password are taken from it",
       ValueType::kFolder},
      {"LocalInbound", "", true, "folder of packets this node makes itself (post writes here)",
       ValueType::kFolderMade},
      {"Outbound", "outbound", true, "Binkley-style outbound of the main zone, for the mailer",
       ValueType::kFolderMade},
      {"Route", "", false,
       "VIA PATTERN..., repeated: netmail for these addresses goes via VIA (or `direct`); first "
       "match wins"},
      {"Decode.Keep.Days", "14", false,
       "days the parts of an incomplete multi-part file wait in the state folder",
       ValueType::kNumber},
      {"Outbound.Busy.MaxAge", "12", false,
       "hours after which a busy flag in the outbound is taken for one left by a dead mailer and "
       "removed (0: never by age)",
       ValueType::kNumber},
      {"AutoCreate", "No", false,
       "echomail of an unknown tag creates its area (a Link's own AutoCreate wins)",
       ValueType::kBool},
      {"Areafix.Uplink", "", false,
       "link that AreaFix requests for areas we do not carry are forwarded to",
       ValueType::kAddress},
      {"Areafix.Avail.File", "", true,
       "the uplink's list of areas (a tag a line), for %AVAIL; requests are forwarded only for "
       "the areas it lists"},
      {"Import.Insecure", "No", false, "toss packets from systems that have no Link block",
       ValueType::kBool},
      {"Import.Bundle.MaxSize", "256", false,
       "MB a bundle of the inbound may unpack to; a bigger one is set aside untossed (0: no "
       "limit)",
       ValueType::kNumber},
      {"Stats.Days", "31", false,
       "days of traffic that import and export keep for `stats` (0: none kept)",
       ValueType::kNumber},
      {"Import.Link", "No", false,
       "import links the replies of the areas it tossed into, as `link` does, at its end",
       ValueType::kBool},
      {"Import.Scan", "No", false, "run the rules over each packet before its mail is passed on",
       ValueType::kBool},
      {"Sysop", "Sysop", false,
       "the sysop's name: the sender of the AreaFix requests forwarded to the uplink"},
      {"Purge.Days", "0", false,
       "purge removes messages that arrived more than this many days ago (0: keep; an Area's "
       "own value wins; the netmail area only by its own)",
       ValueType::kNumber},
      {"Purge.Max", "0", false,
       "purge keeps at most this many newest messages of an area (0: no limit; as Purge.Days)",
       ValueType::kNumber},
      {"Purge.Written", "No", false,
       "Purge.Days counts from the date a message was written, not the date it arrived",
       ValueType::kBool},
  };
  return keys;
}

namespace {
// A linear search in table order with case-folded comparison; the first match wins, and nullptr
// means the key is not listed.
const KernelKeyInfo* FindKey(std::string_view key) {
  for (const KernelKeyInfo& k : KernelKeys())
    if (SameFolded(k.key, key)) return &k;
  return nullptr;
}
}  // namespace

// Answers the global value if set, else the table default, else empty; path keys are then
// resolved. For example, with StateDir unset and ConfigDirectory() giving /etc/tv, StateDir
// answers /etc/tv/state.
std::string KernelKey(std::string_view key) {
  const KernelKeyInfo* info = FindKey(key);
  // Logged on every call with an unlisted key, not once; the configured value is still answered.
  if (info == nullptr) k::Log("config.key.unlisted", {std::string(key)});
  std::optional<std::string> v = GlobalValue(key);
  // A key set to an empty value keeps it, because the default fills in only when the key is
  // absent. An empty path then stays empty through ResolvePath.
  std::string value = v.has_value() ? *v : (info != nullptr ? info->default_value : "");
  if (info != nullptr && info->is_path) return ResolvePath(value);
  return value;
}

// Absolute paths pass through unchanged. Relative ones are joined to ConfigDirectory(), or to the
// working directory when that is empty, or to "." when getcwd fails. Empty stays empty, so an
// unset optional folder never turns into the base folder itself.
std::string ResolvePath(std::string_view path) {
  if (path.empty()) return std::string();
  if (path[0] == '/') return std::string(path);
  std::string base = ConfigDirectory();
  if (base.empty()) {
    char buf[4096];
    base = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
  }
  // Drops one trailing slash but keeps a bare "/", which the next line joins as "/x" rather than
  // "//x". "/etc/" with "x" gives "/etc/x".
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? std::string() : base) + "/" + std::string(path);
}

std::string StateDirectory() {
  return KernelKey("StateDir");
}

// Gives defaults for plug-in folder keys placed under the state folder. For example,
// Folian.Repack.Directory with StateDir resolved to /var/tv/state gives
// /var/tv/state/repack/folian. StateDir is read on each call; any other key gets nullopt.
std::optional<std::string> PluginKeyDefault(std::string_view key) {
  static constexpr struct {
    const char* key;
    const char* in_state;  // folder inside the state folder
  } kDefaults[] = {
      {"Folian.Repack.Directory", "repack/folian"},
      {"Hatcher.Repack.Directory", "repack/hatcher"},
  };
  for (const auto& d : kDefaults)
    if (SameFolded(d.key, key)) return StateDirectory() + "/" + d.in_state;
  return std::nullopt;
}

}  // namespace tv::kernel
