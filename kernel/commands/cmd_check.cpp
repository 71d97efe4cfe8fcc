#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/config_check.h"
#include "kernel/config_schema.h"
#include "kernel/kernel_state.h"
#include "kernel/log.h"
#include "kernel/plugin_host.h"

namespace tv::kernel {

// `check`: reads the whole configuration (it is loaded by now, so the syntax is sound) and reports
// every finding as a log line followed by the line of the file with a caret under the place. The
// plug-ins are loaded and asked for their keys, never started. Errors make exit code 78; warnings
// (a link without a password) are shown and leave it 0.
int CmdCheck(const CommandArgs& args) {
  if (!args.empty()) {
    ConsoleWrite("trelvane: check takes no arguments", true, true);
    return kExitUsage;
  }
  KeySchema schema = BuildKeySchema(LoadedPlugins());
  for (const std::string& service : schema.unanswered)
    LogWrite("config.plugin.keys.unknown", {service});
  int errors = 0, warnings = 0;
  for (const ConfigFinding& f : CheckConfiguration(schema)) {
    (f.error ? errors : warnings)++;
    LogWrite(f.id, f.args);
    std::string caret = f.Caret();
    if (!caret.empty()) ConsoleWrite(caret, true);
  }
  LogWrite("config.check.done",
           {std::to_string(errors), std::to_string(warnings), ConfigFilePath()});
  return errors > 0 ? kExitConfig : kExitOk;
}

}  // namespace tv::kernel
