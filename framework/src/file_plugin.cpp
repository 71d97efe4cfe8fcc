#include "trelvane/file_plugin.h"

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

TvHandle NewFileMacroSet(const FileBlock& block) {
  TvHandle set = user::UserMacrosNew();
  user::UserMacroAdd(set, "@filename", block.file_name);
  user::UserMacroAdd(set, "@size", std::to_string(FileSizeOf(block.temp_file)));
  user::UserMacroAdd(set, "@echo", block.area);
  user::UserMacroAdd(set, "@8.3echo", user::User83(block.area));
  user::UserMacroAdd(set, "@subject", block.subject);
  user::UserMacroAdd(set, "@sender.name", block.sender_name);
  user::UserMacroAdd(set, "@sender.address", block.sender_address);
  user::UserMacroAdd(set, "@receiver.name", block.receiver_name);
  user::UserMacroAdd(set, "@receiver.address", block.receiver_address);
  return set;
}

bool EnsureDirectory(const std::string& dir) {
  if (dir.empty()) return false;
  k::DirMake(dir);
  return DirectoryPresent(dir);
}

void RunFileSteps(const RunMessages& run, const FileMessages& messages,
                  const std::string& repack_dir, const MacroSetBuilder& macros, FileBlock& block,
                  bool inf_into_archive, const std::function<void(const FileOps&)>& own_steps) {
  k::Log(run.start, {block.file_name, block.area});
  // The name becomes part of paths the steps write: anything but a plain file name is refused
  // here, whatever the sender did to it before.
  if (!IsPlainFileName(block.file_name)) {
    k::Log(messages.bad_file_name, {block.file_name});
    k::Log(run.done);
    return;
  }
  FileOps ops(messages, repack_dir, macros);
  ArchiveJob job{block.temp_file, block.file_name,  block.packer,   block.repacker,
                 block.convert,   inf_into_archive, block.inf_name, block.inf_lines,
                 block.diz,       block.diz_name,   block.diz_lines};
  PackStep(ops, job);
  RepackStep(ops, job);
  InfIntoArchiveStep(ops, job);
  DizIntoArchiveStep(ops, job);
  own_steps(ops);
  k::Log(run.done);
}

}  // namespace tv::files
