#include "trelvane/file_plugin.h"

#include "trelvane/fd_io.h"
#include "trelvane/file_io.h"
#include "trelvane/path.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::files {

std::string TreatText(Treat treat, std::string value, const MacroSetBuilder& macros) {
  switch (treat) {
    case Treat::kAsIs:
    case Treat::kWhenListWanted:
      return value;
    case Treat::kTrim:
      return TrimBlanks(value);
    case Treat::kAbsolute:
      return ExpandPath(value);
    case Treat::kExpand:
      return ExpandWithMacros(macros, value);
    case Treat::kExpandTrim:
      return TrimBlanks(ExpandWithMacros(macros, value));
    case Treat::kUpper:
      return UpperText(value);
    case Treat::kTrimFolder:
      value = TrimBlanks(value);
      [[fallthrough]];
    case Treat::kFolder:
      // An unset folder stays unset: made absolute it would name the current folder, and the step
      // would write there.
      if (value.empty()) return value;
      return ExpandWithMacros(macros, WithBackslash(ExpandPath(value)));
  }
  return value;
}

void ReadBlockHead(std::string_view prefix, FileBlock& block) {
  static constexpr struct {
    const char* name;
    std::string FileBlock::*member;
  } kHead[] = {
      {".FileInfo.Area", &FileBlock::area},
      {".FileInfo.Sender.Name", &FileBlock::sender_name},
      {".FileInfo.Sender.Address", &FileBlock::sender_address},
      {".FileInfo.Receiver.Name", &FileBlock::receiver_name},
      {".FileInfo.Receiver.Address", &FileBlock::receiver_address},
      {".FileInfo.Subject", &FileBlock::subject},
  };
  for (const auto& field : kHead) block.*field.member = k::VarGet(std::string(prefix) + field.name);
}

std::string LineValue(std::string_view value) {
  return OneLineText(value);
}

void AddLineMacro(TvHandle set, std::string_view name, std::string_view value) {
  user::UserMacroAdd(set, name, LineValue(value));
}

TvHandle NewFileMacroSet(const FileBlock& block) {
  TvHandle set = user::UserMacrosNew();
  AddLineMacro(set, "@filename", block.file_name);
  AddLineMacro(set, "@size", std::to_string(FileSizeOf(block.temp_file)));
  AddLineMacro(set, "@echo", block.area);
  AddLineMacro(set, "@8.3echo", user::User83(block.area));
  AddLineMacro(set, "@subject", block.subject);
  AddLineMacro(set, "@sender.name", block.sender_name);
  AddLineMacro(set, "@sender.address", block.sender_address);
  AddLineMacro(set, "@receiver.name", block.receiver_name);
  AddLineMacro(set, "@receiver.address", block.receiver_address);
  return set;
}

bool EnsureDirectory(const std::string& dir) {
  return !dir.empty() && MakeDirs(dir) == 0;
}

namespace {

bool IsReserved(const ReservedNames& reserved, std::string_view name) {
  std::string upper = UpperText(name);
  for (const std::string& r : reserved.names)
    if (!r.empty() && UpperText(r) == upper) return true;
  constexpr std::string_view kTic = ".TIC";
  return reserved.tic_files && upper.size() >= kTic.size() &&
         std::string_view(upper).substr(upper.size() - kTic.size()) == kTic;
}

// Whether the run may go on with the block's file name; logs and notes the refusal.
bool NameAccepted(const FileOps& ops, const ReservedNames& reserved, const FileBlock& block) {
  // The name becomes part of paths the steps write: anything but a plain file name is refused
  // here, whatever the sender did to it before.
  if (!IsPlainFileName(block.file_name)) {
    k::Log(ops.messages().bad_file_name, {block.file_name});
  } else if (IsReserved(reserved, block.file_name)) {
    k::Log(ops.messages().reserved_file_name, {block.file_name});
  } else {
    return true;
  }
  ops.Refused();
  return false;
}

}  // namespace

void RunFileSteps(const RunMessages& run, const FileMessages& messages,
                  const std::string& repack_dir, const MacroSetBuilder& macros, FileBlock& block,
                  bool inf_into_archive, const ReservedNames& reserved,
                  const std::function<void(const FileOps&)>& own_steps) {
  // Until the run has ended, a sender that reads the outcome sees a failure.
  k::VarSet(run.result_variable, kRunResultFailed);
  k::Log(run.start, {block.file_name, block.area});
  FileOps ops(messages, repack_dir, macros);
  if (NameAccepted(ops, reserved, block)) {
    ArchiveJob job{block.temp_file, block.file_name,  block.packer,   block.repacker,
                   block.convert,   inf_into_archive, block.inf_name, block.inf_lines,
                   block.diz,       block.diz_name,   block.diz_lines};
    PackStep(ops, job);
    RepackStep(ops, job);
    InfIntoArchiveStep(ops, job);
    DizIntoArchiveStep(ops, job);
    // Packing gives the name a new extension, which may make it one of the reserved names.
    if (NameAccepted(ops, reserved, block)) own_steps(ops);
  }
  k::Log(run.done);
  k::VarSet(run.result_variable, RunOutcomeWord(ops.outcome()));
}

}  // namespace tv::files
