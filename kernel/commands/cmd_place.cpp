// place FILE AREA [DESCRIPTION...] and hatch FILE FILEECHO [DESCRIPTION...]: fill the file-info
// block of FOLIAN or HATCHER from the configuration and hand the service a temporary copy of FILE,
// exactly as the decoding of a file carried in mail does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel/commands/command_words.h"
#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/file_info_block.h"
#include "kernel/kernel_text.h"
#include "kernel/progress.h"
#include "trelvane/file_io.h"
#include "trelvane/file_ops.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

namespace fs = std::filesystem;

// The keys of a file echo's hatch template of which at least one must be set: without a .tic and
// without a copy in an inbound hatcher would write nothing.
constexpr const char* kHatchTemplateKeys[] = {"Hatcher.Fileecho.Tic.Name",
                                              "Hatcher.Fileecho.Inbound"};

// Files smaller than this are copied in a blink: no progress line for them.
constexpr uint64_t kProgressFrom = 1u << 20;

// The block a command names: an Area block of that tag, else any block of that name.
const ConfigBlock* NamedBlock(const std::string& name) {
  TvHandle handle = k::CfgFindArea(name);
  if (handle == 0) handle = k::CfgFindBlock(name);
  return handle == 0 ? nullptr : BlockOf(handle);
}

}  // namespace

int RunFileCommand(const CommandArgs& args, bool hatch) {
  const char* command = hatch ? "hatch" : "place";
  FileService kind = hatch ? FileService::kHatcher : FileService::kFolian;
  const char* service = FileServiceName(kind);
  const char* prefix = FileInfoPrefix(kind);
  if (args.size() < 2) {
    k::Log("kernel.file.usage", {command});
    return kExitUsage;
  }
  const std::string& source = args[0];
  const std::string& target = args[1];
  std::string description = RestOfLine(args, 2);
  // The block name and the description go into variables: both must fit whole.
  if (!WordFits(command, hatch ? "file echo" : "area", target) ||
      !WordFits(command, "description", description))
    return kExitUsage;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    k::Log("kernel.file.missing", {source});
    return kExitNoInput;
  }
  const ConfigBlock* block = NamedBlock(target);
  if (block == nullptr) {
    // A file echo is a block of the configuration; `place` may fall back on the global keys.
    if (hatch) {
      k::Log("kernel.hatch.no.echo", {target});
      return kExitConfig;
    }
    k::Log("kernel.file.no.block", {target});
  }

  FileTempFolder temp;
  if (!temp.Make()) {
    k::Log("kernel.file.no.temp", {FileTempFolder::Parent()});
    return kExitCantCreate;
  }
  std::string temp_file = temp.path() + "/0001.tmp";
  // A large file takes a while to copy: the terminal shows how far it is.
  ProgressLine progress;
  uint64_t size = fs::file_size(source, ec);
  if (ec || size < kProgressFrom) size = 0;
  auto copied_text = [&](uint64_t copied) {
    return std::string(command) + ": " + ByteSize(copied) + " of " + ByteSize(size) + " copied";
  };
  files::CopyOutcome copy = files::CopyFileAtomic(source, temp_file, [&](uint64_t copied) {
    if (size > 0 && progress.Due()) progress.Show(copied_text(copied));
  });
  if (size > 0) progress.Finish(copy.side == files::CopyOutcome::kOk ? copied_text(size) : "");
  if (copy.side != files::CopyOutcome::kOk) {
    k::Log("kernel.file.no.temp", {temp_file, IntText(copy.error)});
    return copy.side == files::CopyOutcome::kSource ? kExitNoInput : kExitCantCreate;
  }

  // Every variable of the block from the key of the same name; lists as kernel lists.
  FileInfoLists lists;
  FillFileInfoFromConfig(kind, block, &lists);
  if (hatch) {
    std::string missing;
    bool any = false;
    for (const char* key : kHatchTemplateKeys) {
      any = any || !TrimText(k::VarGet(key)).empty();
      missing += (missing.empty() ? "" : ", ") + std::string(key);
    }
    if (!any) {
      k::Log("kernel.hatch.no.template", {target, missing});
      return kExitConfig;
    }
  }
  // What the command itself knows about the file.
  std::string p(prefix);
  if (k::VarGet(p + "Area").empty()) k::VarSet(p + "Area", target);
  if (k::VarGet(p + "Sender.Address").empty()) {
    std::optional<std::string> address = GlobalValue("Address");
    if (address.has_value()) k::VarSet(p + "Sender.Address", *address);
  }
  k::VarSet(p + "Subject", description);
  k::VarSet(p + "TempFilename", temp_file);
  k::VarSet(p + "Filename", fs::path(source).filename().string());
  if (hatch) k::VarSet("Hatcher.Fileecho", target);

  // The service answers the same whatever happened; how the run went is left in this variable.
  const char* result_variable = hatch ? "Hatcher.Run.Result" : "Folian.Run.Result";
  k::VarSet(result_variable, "");
  int32_t answer = k::SrvExecute(service, kSvcFileDecoded, 0);
  if (answer != files::kFileRunDone) {
    k::Log("kernel.file.not.handled", {service, IntText(answer)});
    return kExitUnavailable;
  }
  std::string result = k::VarGet(result_variable);
  if (result == files::kRunResultRefused) return kExitDataErr;
  if (result == files::kRunResultFailed) return kExitCantCreate;
  return kExitOk;
}

int CmdPlace(const CommandArgs& args) {
  return RunFileCommand(args, /*hatch=*/false);
}

}  // namespace tv::kernel
