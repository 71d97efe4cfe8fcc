#include "hatcher/hatch.h"

#include <sys/stat.h>

#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/user_client.h"

namespace tv::hatcher {

const files::FileMessages kHatcherMessages{
    .cannot_clean = "Hatcher.CanNot.Clean",
    .copy_source_error = "hatcher.copy.source.error",
    .copy_destination_error = "hatcher.copy.destination.error",
    .cannot_kill = "hatcher.cannot.kill",
    .cannot_create = "hatcher.cannot.create",
    .packed = "hatcher.msm.packed",
    .repack_eq = "hatcher.msm.repack.eq",
    .repacked = "folian.msm.repacked",
    .inf_packed = "hatcher.msm.inf.packed",
    .diz_packed = "hatcher.msm.file_id.diz.packed",
    .list_updated = "hatcher.msm.list.updated",
    .bad_file_name = "hatcher.bad.filename",
    .reserved_file_name = "hatcher.reserved.filename",
};

namespace {

// Any entry of that name counts as taken, not only ordinary files.
bool NameTaken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void TicStep(const files::FileOps& ops, FileInfo& info) {
  if (info.tic_name.empty()) return;
  info.crc = user::UserFileCrc(info.temp_file);
  if (!files::EnsureDirectory(info.tic_dir)) {
    k::Log("hatcher.cannot.create.dir", {info.tic_dir});
    ops.Failed();
    return;
  }
  // The macro set is built only now, so @crc and @size describe the final file.
  TvHandle set = ops.macros()();
  std::string text = files::ExpandTemplateLines(set, info.tic_lines);
  user::UserMacrosFree(set);
  // A .tic without lines names no file and no echo: no tosser could take it.
  if (text.empty()) {
    k::Log("hatcher.tic.empty", {info.tic_name, info.file_echo});
    ops.Failed();
    return;
  }
  std::string folder = WithBackslash(info.tic_dir);
  std::string found;
  for (int i = 0; i < kTicNameTries && found.empty(); ++i) {
    std::string name = user::UserUnique(info.tic_name);
    if (files::IsPlainFileName(name) && !NameTaken(folder + name)) found = name;
  }
  if (found.empty()) {
    k::Log("hatcher.tic.unable", {info.tic_name});
    ops.Failed();
    return;
  }
  if (!ops.WriteTextFile(folder + found, text)) return;
  k::Log("hatcher.msm.tic", {found, info.tic_dir});
}

void InboundStep(const files::FileOps& ops, FileInfo& info) {
  if (info.inbound.empty()) return;
  if (!files::EnsureDirectory(info.inbound)) {
    k::Log("hatcher.wrong.inbound", {info.inbound});
    ops.Failed();
    return;
  }
  if (!ops.CopyFile(info.temp_file, WithBackslash(info.inbound) + info.file_name)) return;
  k::Log("hatcher.msm.saved", {info.file_name, info.inbound});
}

void ListFileStep(const files::FileOps& ops, FileInfo& info) {
  if (!info.list || info.inbound.empty()) return;
  info.list_file_name = files::ExpandWithMacros(ops.macros(), info.list_file_name);
  files::AppendListFile(ops, info.list_file_name, WithBackslash(info.inbound), info.file_name);
}

void RunHatch(const std::string& repack_dir, FileInfo& info) {
  ReadFileInfo(info);
  // There is no separate switch for the .inf inside the archive: the .inf flag alone decides.
  // A file named like a .tic would be taken for one wherever .tic files are read, and one named
  // like a description file would meet it in the archive.
  files::ReservedNames reserved{{info.inf_name, info.diz_name}, /*tic_files=*/true};
  files::RunFileSteps(
      {"hatcher.msm.start", "hatcher.msm.done", "Hatcher.Run.Result"}, kHatcherMessages, repack_dir,
      [&info] { return NewHatcherMacroSet(info); }, info, info.inf, reserved,
      [&info](const files::FileOps& ops) {
        TicStep(ops, info);
        InboundStep(ops, info);
        ListFileStep(ops, info);
      });
}

}  // namespace tv::hatcher
