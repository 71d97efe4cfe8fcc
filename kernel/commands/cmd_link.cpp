// `link [--full] [AREA...]`: reply chains from MSGID and REPLY in every (or the named) message
// area, for the messages that arrived since the last run (kernel/link/reply_linker.h); `--full`
// links the areas anew from their first message. One run per configuration (the run lock).
#include <string>
#include <vector>

#include "kernel/commands/command_words.h"
#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/link/reply_linker.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/scan/run_lock.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

int CmdLink(const CommandArgs& args) {
  bool full = false;
  std::vector<std::string> tags;
  for (const std::string& word : args) {
    if (word == "--full") {
      full = true;
    } else if (!word.empty() && word[0] == '-') {
      k::Log("link.usage", {word});
      return kExitUsage;
    } else if (!WordFits("link", "area", word)) {
      return kExitUsage;
    } else {
      tags.push_back(word);
    }
  }
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;
  std::vector<MessageArea> areas;
  int exit_code = kExitOk;
  if (tags.empty()) {
    areas = MessageAreas();
  } else {
    if (!AreasByTag(tags, &areas)) exit_code = kExitUsage;
  }
  int code = LinkAreas(areas, full);
  return exit_code != kExitOk ? exit_code : code;
}

}  // namespace tv::kernel
