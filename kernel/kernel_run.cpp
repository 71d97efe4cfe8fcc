// kernelInit and kernelRun: the command line, the configuration, the log, the services and the
// plug-ins around one command; and the console operations of the kernel.
#include <dlfcn.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/commands/command_table.h"
#include "kernel/config.h"
#include "kernel/config_check.h"
#include "kernel/config_schema.h"
#include "kernel/entry_guard.h"
#include "kernel/handle_table.h"
#include "kernel/kernel_lists.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"
#include "kernel/node_owner.h"
#include "kernel/plugin_host.h"
#include "kernel/services/builtin_services.h"
#include "kernel/transit/link_state.h"
#include "kernel/variables.h"

namespace tv::kernel {

RunState& Run() {
  static RunState state;
  return state;
}

void RunStateReset() {
  Run() = RunState();
}

void ConsoleWrite(std::string_view text, bool newline, bool force) {
  RunState& run = Run();
  if ((run.quiet && !force) || run.record == nullptr || run.record->consoleService == nullptr)
    return;
  // The console service takes short strings: longer texts go in pieces.
  uint8_t buf[kShortStrSize];
  for (size_t pos = 0; pos < text.size(); pos += kMaxText) {
    ToPas(text.substr(pos, kMaxText), buf);
    run.record->consoleService(kConsoleWrite, 0, buf);
  }
  if (newline) run.record->consoleService(kConsoleNewLine, 0, nullptr);
}

void ConsoleSetAttr(uint8_t attr, bool force) {
  RunState& run = Run();
  if ((run.quiet && !force) || run.record == nullptr || run.record->consoleService == nullptr)
    return;
  run.record->consoleService(kConsoleSetAttr, attr, nullptr);
}

std::string KernelLibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KernelLibraryDir), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  // An installed program finds the library through its RUNPATH ($ORIGIN/../lib/trelvane), so the
  // loader's name holds "bin/.."; the folder is shown in the log and in plug-in paths, so tidy it.
  std::string path = std::filesystem::path(info.dli_fname).lexically_normal().string();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A program with the kernel linked in (the tests and benchmarks) sits in bin/ of the same
  // layout; the library folder is lib/ beside it.
  if (path.find("libtrelvane-kernel", slash == std::string::npos ? 0 : slash + 1) ==
      std::string::npos)
    return std::filesystem::path(dir + "/../lib").lexically_normal().string();
  return dir;
}

std::string DefaultLanguageFile(const std::string& kernel_dir) {
  std::string beside = kernel_dir + "/english.lng";
  std::string shared = kernel_dir + "/../../share/trelvane/english.lng";
  std::error_code ec;
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(shared, ec))
    return std::filesystem::path(shared).lexically_normal().string();
  return beside;
}

namespace {

struct Options {
  std::string config;
  bool quiet = false;
  bool memory = false;
  std::string command;
  CommandArgs args;
};

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// Usage errors are written even under -q: the run did nothing and the user must learn why.
int UsageError(const std::string& message) {
  ConsoleWrite("trelvane: " + message, true, true);
  ConsoleWrite(UsageLine(), true, true);
  ConsoleWrite("Run 'trelvane help' for the commands.", true, true);
  return kExitUsage;
}

// Parses the words after the program path; answers 0 or the exit code of a usage error.
int ParseOptions(const std::vector<std::string>& words, Options* o) {
  size_t i = 1;  // words[0] is the program
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.empty() || w[0] != '-' || w == "-") break;
    if (w == "-c") {
      if (i + 1 >= words.size()) return UsageError("option -c needs a file name");
      o->config = words[++i];
    } else if (w == "-q") {
      o->quiet = true;
    } else if (w == "-m") {
      o->memory = true;
    } else if (w == "-h" || w == "--help") {
      o->command = "help";
      return 0;
    } else if (w == "--version") {
      o->command = "version";
      return 0;
    } else {
      return UsageError("unknown option " + w);
    }
  }
  if (i >= words.size()) return UsageError("no command given");
  o->command = words[i];
  o->args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
  return 0;
}

std::string ConfigPath(const Options& o) {
  if (!o.config.empty()) return o.config;
  const char* env = std::getenv("TRELVANE_CONFIG");
  if (env != nullptr && *env != '\0') return env;
  return DefaultConfigFile(KernelLibraryDir());
}

void ResetAll() {
  PluginsUnload();
  LogClose();
  ConfigReset();
  ListsReset();
  VariablesReset();
  HandleReset();
}

int RunCommand(const std::string& line, const Options& o, const CommandInfo& cmd) {
  if (!cmd.needs_config) return cmd.run(o.args);
  std::string error;
  if (!ConfigLoad(ConfigPath(o), &error)) {
    ConsoleWrite("trelvane: configuration error: " + error, true, true);
    return kExitConfig;
  }
  if (cmd.run_kind == CommandRun::kConfigOnly) return cmd.run(o.args);
  // Before the first file is written: root works on the node as the node's owner.
  if (int code = BecomeNodeOwner(StateDirectory(), &error); code != kExitOk) {
    ConsoleWrite("trelvane: " + error, true, true);
    return code;
  }
  LogSettings settings;
  settings.log_file = KernelKey("LogFile");
  settings.raw_file = KernelKey("Log.Raw");
  settings.language_file = KernelKey("Language");
  if (settings.language_file.empty())
    settings.language_file = DefaultLanguageFile(KernelLibraryDir());
  if (!LogOpen(settings)) return kExitCantCreate;
  LogWrite("kernel.banner", {kKernelVersionText, line});
  if (!NodeOwnerTaken().empty()) LogWrite("kernel.run.as", {NodeOwnerTaken(), StateDirectory()});
  VarStore("Kernel.Version", kKernelVersionText);
  LoadLinkState();  // the areas it created are areas before any plug-in asks
  VarStore("Kernel.Exec.Quiet", IsTrueText(KernelKey("Exec.Quiet")) ? "Yes" : "No");

  ServicesStart();
  const bool start = cmd.run_kind == CommandRun::kFull;
  PluginsLoad(start);
  // `check` reports these itself, with everything else it finds.
  if (start) LogUnknownKeys(BuildKeySchema(LoadedPlugins()));
  int code = kExitConfig;
  if (cmd.needs_service != nullptr && ServiceStartFailed(cmd.needs_service)) {
    LogWrite("kernel.command.needs", {cmd.name, cmd.needs_service});
    markError();
  } else {
    code = cmd.run(o.args);
  }
  PluginsUnload();
  ServicesStop();
  if (Run().error_marked) code = kExitConfig;
  LogWrite("kernel.end", {cmd.name, std::to_string(code)});
  return code;
}

// One run of the kernel: `line` is the joined command line, shown in the banner; `words` are the
// program and its arguments, which the options and the commands read.
uint8_t RunWords(const std::string& line, const std::vector<std::string>& words,
                 LauncherRecord* record) {
  ResetAll();
  RunStateReset();
  RunState& run = Run();
  run.record = record;
  if (record != nullptr && record->consoleService != nullptr)
    run.start_attr = record->consoleService(kConsoleGetAttr, 0, nullptr);
  int code = kExitSoftware;
  try {
    Options o;
    code = ParseOptions(words, &o);
    if (code == 0) {
      run.quiet = o.quiet;
      if (o.memory && record != nullptr) {
        record->showMemory = 1;
        record->restoreAttr = run.start_attr;
      }
      const CommandInfo* cmd = FindCommand(o.command);
      if (cmd == nullptr) {
        std::string foreign = ForeignCommandHint(o.command);
        std::string hint = SuggestCommand(o.command);
        code = UsageError("unknown command " + o.command +
                          (!foreign.empty() ? "; " + foreign
                           : hint.empty()   ? std::string()
                                            : "; did you mean " + hint + "?"));
      } else {
        code = RunCommand(line, o, *cmd);
      }
    }
  } catch (const std::exception& e) {
    LogWrite("kernel.exception", {e.what()});
    code = kExitSoftware;
  } catch (...) {
    LogWrite("kernel.exception", {"unknown exception"});
    code = kExitSoftware;
  }
  try {
    ResetAll();
  } catch (...) {
  }
  RunStateReset();
  return static_cast<uint8_t>(code);
}

}  // namespace

}  // namespace tv::kernel

using namespace tv;          // NOLINT: the framework's text helpers
using namespace tv::kernel;  // NOLINT: the C operations below are thin shells

extern "C" {

void kernelInit(void) noexcept {
  Guarded("kernelInit", [] { ResetAll(); });
  RunStateReset();
}

uint8_t kernelRun(const uint8_t* commandLine, LauncherRecord* record) noexcept {
  return Guarded("kernelRun", static_cast<uint8_t>(kExitSoftware), [&] {
    std::string line(PasView(commandLine));
    return RunWords(line, SplitWords(line), record);
  });
}

uint8_t kernelRunArgs(const uint8_t* commandLine, int32_t argc, const char* const* argv,
                      LauncherRecord* record) noexcept {
  return Guarded("kernelRunArgs", static_cast<uint8_t>(kExitSoftware), [&] {
    std::vector<std::string> words;
    if (argv != nullptr) {
      for (int32_t i = 0; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    // The program's own name stands first even when the caller gave none.
    if (words.empty()) words.emplace_back("trelvane");
    return RunWords(std::string(PasView(commandLine)), words, record);
  });
}

void conWrite(const uint8_t* text) noexcept {
  Guarded("conWrite", [&] { ConsoleWrite(PasView(text), false); });
}
void conWriteLn(const uint8_t* text) noexcept {
  Guarded("conWriteLn", [&] { ConsoleWrite(PasView(text), true); });
}
void conSetColor(uint8_t attr) noexcept {
  Guarded("conSetColor", [&] { ConsoleSetAttr(attr); });
}

void markError(void) noexcept {
  if (Run().holding_error_mark) {
    Run().held_error_mark = true;
    return;
  }
  if (!Run().error_marked) Guarded("markError", [] { LogWrite("kernel.error.marked", {}); });
  Run().error_marked = true;
}

uint8_t kernelInhibit(void) noexcept {
  return Run().error_marked ? 1 : 0;
}

}  // extern "C"
