/*
 * Carries out the placement steps of a folian run on the file-info block. Each step checks the
 * block for what it needs and returns early if anything is missing. A failure in a step calls
 * `ops.Failed()` and returns, and the later steps still run. `RunFile` clears the placed-file
 * variable, reads the block, collects the reserved names and passes the five steps to
 * `files::RunFileSteps` in a fixed order. The order matters: `SaveFileStep` rewrites `area_dir`
 * with a trailing separator, and `DirectoryDescriptionStep` and `ListFileStep` use `area_dir`
 * after that.
 */
#include "folian/placement.h"

#include "trelvane/file_io.h"
#include "trelvane/file_plugin_client.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::folian {

// The message keys the shared file operations log under when they work for folian.
const files::FileMessages kFolianMessages{
    .cannot_clean = "Folian.CanNot.Clean",
    .copy_source_error = "folian.copy.source.error",
    .copy_destination_error = "folian.copy.destination.error",
    .cannot_kill = "folian.cannot.kill",
    .cannot_create = "folian.cannot.create",
    .packed = "folian.msm.packed",
    .repack_eq = "folian.msm.repack.eq",
    .repacked = "folian.msm.repacked",
    .inf_packed = "folian.msm.inf.packed",
    .diz_packed = "folian.msm.file_id.diz.packed",
    .list_updated = "Folian.msm.list.updated",
    .bad_file_name = "folian.bad.filename",
    .reserved_file_name = "folian.reserved.filename",
};

void SaveInfStep(const files::FileOps& ops, FileInfo& info) {
  // Skipped when `.inf` writing is off or no folder is set.
  if (!info.inf || info.inf_dir.empty()) return;
  if (!files::EnsureDirectory(info.inf_dir)) {
    k::Log("folian.inf.wrong.dir", {info.inf_dir});
    ops.Failed();
    return;
  }
  std::string name = files::InfFileName(info.file_name, info.inf_name);
  // When `WriteTemplateFile` fails, the step returns without calling `ops.Failed` here and without
  // logging a saved message.
  if (!ops.WriteTemplateFile(WithBackslash(info.inf_dir) + name, info.inf_lines)) return;
  k::Log("folian.msm.inf.saved", {name});
}

void UpdateBbsListStep(const files::FileOps& ops, FileInfo& info) {
  if (info.list_name.empty() || info.list_dir.empty()) return;
  // Stored back into the block with its separator, so that `list_dir + list_name` below forms a
  // full path.
  info.list_dir = WithBackslash(info.list_dir);
  if (!files::EnsureDirectory(info.list_dir)) {
    k::Log("folian.bbs.wrong.dir", {info.list_dir});
    ops.Failed();
    return;
  }
  // `ops.macros()` yields a maker; calling it builds a fresh macro set, which this step frees once
  // the lines are expanded.
  TvHandle set = ops.macros()();
  std::string lines = files::ExpandTemplateLines(set, info.bbs_lines);
  user::UserMacrosFree(set);
  if (!files::AppendToList(info.list_dir + info.list_name, lines, "folian.bbs.cannot.create")) {
    ops.Failed();
    return;
  }
  k::Log("folian.msm.bbs.updated", {info.list_name});
}

void SaveFileStep(const files::FileOps& ops, FileInfo& info) {
  if (info.area_dir.empty()) return;
  // Trimmed again and given a separator; `area_dir + file_name` here and the two later steps
  // depend on this form.
  info.area_dir = WithBackslash(TrimBlanks(info.area_dir));
  if (!files::EnsureDirectory(info.area_dir)) {
    k::Log("folian.file.wrong.dir", {info.area_dir});
    ops.Failed();
    return;
  }
  // The placed variable is set only after a successful copy, so after a failed copy it keeps the
  // empty value `RunFile` gave it.
  if (!ops.CopyFile(info.temp_file, info.area_dir + info.file_name)) return;
  k::VarSet(files::kFolianPlacedVariable, ExpandPath(info.area_dir + info.file_name));
  k::Log("Folian.msm.file.saved", {info.file_name, info.area_dir});
}

void DirectoryDescriptionStep(const files::FileOps& ops, FileInfo& info) {
  if (!info.dir_desc || info.dir_desc_name.empty() || info.area_dir.empty()) return;
  // The root has no parent folder to hold a description of it.
  if (files::IsRootDirectory(info.area_dir)) return;
  // A folder that fails `DirCheck` is skipped without a log entry or `Failed`.
  if (!k::DirCheck(info.area_dir)) return;
  // For an area folder "/files/area/", the bare form is "/files/area". The description then goes
  // into "/files/", and @directory becomes "area".
  std::string bare = WithoutBackslash(info.area_dir);
  std::string path = WithBackslash(DirectoryPart(bare)) + info.dir_desc_name;
  std::string directory = FileNamePart(bare);
  TvHandle set = NewFileMacroSet(info, &directory);
  std::string lines = files::ExpandTemplateLines(set, info.dir_desc_lines);
  user::UserMacrosFree(set);
  if (!files::AppendToList(path, lines, "error.cant.create")) {
    ops.Failed();
    return;
  }
  k::Log("Folian.msm.dirdesc.updated", {path});
}

void ListFileStep(const files::FileOps& ops, FileInfo& info) {
  if (!info.list || info.area_dir.empty()) return;
  // Expanded in place, so after this step the block holds the expanded list name.
  info.list_file_name = files::ExpandWithMacros(ops.macros(), info.list_file_name);
  files::AppendListFile(ops, info.list_file_name, info.area_dir, info.file_name);
}

void RunFile(const std::string& repack_dir, FileInfo& info) {
  // Cleared before anything else, so a run that copies nothing does not leave the previous run's
  // path behind.
  k::VarSet(files::kFolianPlacedVariable, "");
  ReadFileInfo(info);
  // A file named like the area's list, or like a description file that goes beside it or into
  // the archive, would replace that file or be replaced by it.
  files::ReservedNames reserved{{info.list_name, info.inf_name, info.diz_name}};
  // The `.inf` goes into the archive only when both PackInf and Inf are on. The lambda runs the
  // five placement steps in this order.
  files::RunFileSteps(
      {"folian.msm.start", "Folian.msm.done", "Folian.Run.Result"}, kFolianMessages, repack_dir,
      [&info] { return NewFileMacroSet(info); }, info, info.pack_inf && info.inf, reserved,
      [&info](const files::FileOps& ops) {
        SaveInfStep(ops, info);
        UpdateBbsListStep(ops, info);
        SaveFileStep(ops, info);
        DirectoryDescriptionStep(ops, info);
        ListFileStep(ops, info);
      });
}

}  // namespace tv::folian
