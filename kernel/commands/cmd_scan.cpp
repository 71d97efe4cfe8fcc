// `scan [AREA...]`: a scan run (kernel/scan/scan_run.h) over every message area, or over the named
// ones; at the end every plug-in gets 256 (routex draws its trees). One run per configuration (the
// run lock); a message its base did not take back stops its area, and the run then ends with
// EX_IOERR.
#include <string>
#include <vector>

#include "kernel/commands/command_words.h"
#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/plugin_host.h"
#include "kernel/records.h"
#include "kernel/scan/run_lock.h"
#include "kernel/scan/scan_run.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

int CmdScan(const CommandArgs& args) {
  for (const std::string& tag : args)
    if (!WordFits("scan", "area", tag)) return kExitUsage;
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;

  std::vector<MessageArea> areas;
  int exit_code = kExitOk;
  if (args.empty()) {
    for (const ConfigBlock* block : BlocksOfKind("Area")) {
      MessageArea area;
      if (MessageAreaOf(block->handle, &area)) areas.push_back(area);
    }
  } else {
    if (!AreasByTag(args, &areas)) exit_code = kExitUsage;
  }

  ScanRun run;
  if (!run.Begin()) return kExitCantCreate;
  {
    // The sink refers to `run`; it must be gone before `run` is, even when a scan throws.
    ScopedAddedMessageSink sink([&run](AddedMessage&& m) { run.OnAdded(std::move(m)); });
    for (const MessageArea& area : areas) run.ScanArea(area);
  }
  run.Finish();
  // hpt's `scan` sends new mail to the links; here that is `export`: say so when there is some.
  if (run.UnsentLocal() > 0) k::Log("scan.export.hint", {std::to_string(run.UnsentLocal())});
  BroadcastToPlugins(kSvcMessage256);
  // A base that could not be opened or written is an error of the run (the other areas were
  // scanned).
  if (exit_code == kExitOk && run.AnyFailed()) exit_code = kExitIoErr;
  return exit_code;
}

}  // namespace tv::kernel
