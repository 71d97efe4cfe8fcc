#include <unistd.h>

#include <cerrno>

#include "kernel/commands/commands.h"
#include "kernel/convert/fidoconfig_convert.h"
#include "kernel/kernel_state.h"

namespace tv::kernel {

namespace {

// The whole text to a descriptor; false on a write error (a full disk, a closed pipe).
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// `convert FIDOCONFIG`: the configuration on standard output as bytes (it is a file to save, not
// console text), what was not carried over and a summary on standard error. Runs without a
// configuration of our own: the node is being set up.
int CmdConvert(const CommandArgs& args) {
  if (args.size() != 1) {
    ConsoleWrite("trelvane: convert takes one argument: the fidoconfig file", true, true);
    return kExitUsage;
  }
  convert::ConvertResult result;
  std::string error;
  if (!convert::ConvertFidoconfig(args[0], &result, &error)) {
    WriteAll(2, "trelvane: convert: " + error + "\n");
    return kExitNoInput;
  }
  if (!WriteAll(1, result.text)) {
    WriteAll(2, "trelvane: convert: cannot write the output\n");
    return kExitIoErr;
  }
  std::string report;
  for (const convert::FcNote& n : result.lost)
    report +=
        n.spot.file + ":" + std::to_string(n.spot.line) + ": " + n.id + ": " + n.reason + "\n";
  report += "trelvane convert: " + std::to_string(result.lines) + " lines of " +
            std::to_string(result.files) + " files read; written: " + std::to_string(result.links) +
            " links, " + std::to_string(result.areas) + " areas, " +
            std::to_string(result.file_echoes) + " file echoes, " + std::to_string(result.routes) +
            " routes, " + std::to_string(result.archivers) + " archivers; " +
            std::to_string(result.kept_as_comments) + " lines kept as comments (no effect here); " +
            std::to_string(result.lost.size()) + " not carried over\n";
  WriteAll(2, report);
  return result.lost.empty() ? kExitOk : kExitDataErr;
}

}  // namespace tv::kernel
