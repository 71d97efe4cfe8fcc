#include "kernel/commands/commands.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"
#include "kernel/plugin_host.h"

#include "trelvane/text.h"

namespace tv::kernel {

namespace {
// A column: the text padded to `width`, then a blank.
std::string Pad(std::string_view text, size_t width) {
  return PadRightTo(text, ' ', width) + " ";
}
}  // namespace

// One line per loaded plug-in: service, name, version, system version, state and author; the
// same as "kernel.plugin.info" in the log.
int CmdPlugins(const CommandArgs& /*args*/) {
  std::vector<PluginInfo> plugins = LoadedPlugins();
  ConsoleWrite(Pad("service", 9) + Pad("name", 10) + Pad("version", 8) + Pad("system", 8) +
                   Pad("state", 9) + "author",
               true);
  for (const PluginInfo& p : plugins) {
    std::string version = VersionText(p.version);
    std::string system = VersionText(p.system_version);
    std::string state = p.started ? "started" : "disabled";
    ConsoleWrite(Pad(p.service, 9) + Pad(p.name, 10) + Pad(version, 8) + Pad(system, 8) +
                     Pad(state, 9) + p.author,
                 true);
    LogWrite("kernel.plugin.info", {p.service, p.name, p.author, version, system, state});
  }
  if (plugins.empty()) LogWrite("kernel.plugin.none", {});
  return kExitOk;
}

}  // namespace tv::kernel
