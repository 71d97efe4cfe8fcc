/*
 * Glue between file-processing steps and the kernel services: macro expansion of text and template
 * lines, and a FileOps object whose copy, delete and write methods log a configured message on
 * failure and mark the run's outcome. Failed only turns done into failed, while Refused overrides
 * anything, so a refusal is never hidden by a later failure. AppendListFile adds a
 * directory-plus-name line to a list file through AppendLocked.
 */
#include "trelvane/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::files {

std::string ExpandWithMacros(const MacroSetBuilder& macros, std::string_view text) {
  // The set is built afresh for each call and freed after expansion.
  TvHandle set = macros();
  std::string expanded = user::UserMacrosExpand(set, text);
  user::UserMacrosFree(set);
  return expanded;
}

std::string ExpandTemplateLines(TvHandle set, TvHandle lines) {
  std::string out;
  if (lines == 0) return out;
  int32_t count = listCount(lines);
  // List positions run from 1 to count inclusive.
  for (int32_t i = 1; i <= count; ++i) {
    std::string line = user::UserMacrosExpand(set, k::ListAt(lines, i));
    // A line for which UserMacrosEmptyLine reports true after its expansion is dropped entirely,
    // without its CRLF.
    if (user::UserMacrosEmptyLine(set)) continue;
    out += line;
    out += "\r\n";
  }
  return out;
}

const char* RunOutcomeWord(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kDone:
      return kRunResultDone;
    case RunOutcome::kFailed:
      return kRunResultFailed;
    case RunOutcome::kRefused:
      return kRunResultRefused;
  }
  // Reached only for a value outside the enum, which counts as failure.
  return kRunResultFailed;
}

FileOps::FileOps(const FileMessages& messages, std::string repack_dir, MacroSetBuilder macros)
    : messages_(messages), repack_dir_(std::move(repack_dir)), macros_(std::move(macros)) {}

void FileOps::Failed() const {
  // outcome_ changes inside const methods, so it has to be mutable in the class.
  if (outcome_ == RunOutcome::kDone) outcome_ = RunOutcome::kFailed;
}

void FileOps::Refused() const {
  outcome_ = RunOutcome::kRefused;
}

bool FileOps::CleanRepackDirectory() const {
  // An unset repack folder must never turn into "empty the current folder".
  if (!repack_dir_.empty() && k::DirClean(repack_dir_)) return true;
  k::Log(messages_.cannot_clean, {repack_dir_});
  Failed();
  return false;
}

bool FileOps::CopyFile(std::string_view source, std::string_view destination) const {
  std::string from = ExpandPath(source);
  std::string to = ExpandPath(destination);
  // The source's folder is only read, so it is not made (a missing temporary file must not
  // leave an empty folder behind).
  std::string to_dir = DirectoryPart(to);
  // DirMake's result is ignored; a folder that could not be made shows up as a destination error
  // from the copy.
  if (!to_dir.empty()) k::DirMake(to_dir);
  CopyOutcome outcome = CopyFileAtomic(from, to);
  switch (outcome.side) {
    case CopyOutcome::kOk:
      return true;
    case CopyOutcome::kSource:
      k::Log(messages_.copy_source_error, {from});
      break;
    case CopyOutcome::kDestination:
      k::Log(messages_.copy_destination_error, {to});
      break;
  }
  Failed();
  return false;
}

bool FileOps::DeleteFile(std::string_view path) const {
  std::string p(path);
  // A missing file counts as a failure too, logged with ENOENT's text.
  if (unlink(p.c_str()) == 0) return true;
  k::Log(messages_.cannot_kill, {p, IntText(errno)});
  Failed();
  return false;
}

bool FileOps::WriteTemplateFile(std::string_view path, TvHandle lines) const {
  TvHandle set = macros_();
  std::string text = ExpandTemplateLines(set, lines);
  // The set is freed before writing, since only the expanded text is needed.
  user::UserMacrosFree(set);
  return WriteTextFile(path, text);
}

bool FileOps::WriteTextFile(std::string_view path, std::string_view text) const {
  std::string p(path);
  AtomicFile file;
  int error = file.Open(p);
  if (error == 0) error = file.Write(text);
  // Writing goes through AtomicFile, so a failure leaves any earlier file at path as it was.
  if (error == 0) error = file.Commit();
  if (error == 0) return true;
  k::Log(messages_.cannot_create, {p, IntText(error)});
  Failed();
  return false;
}

bool AppendToList(const std::string& path, std::string_view bytes, const char* failure_id) {
  int error = AppendLocked(path, bytes);
  if (error == 0) return true;
  // failure_id names the message, logged with the path and the error number.
  k::Log(failure_id, {path, IntText(error)});
  return false;
}

bool AppendListFile(const FileOps& ops, const std::string& list_path, std::string_view directory,
                    std::string_view file_name) {
  std::string folder = DirectoryPart(list_path);
  if (!folder.empty()) k::DirMake(folder);
  // directory is joined to file_name as is, so it needs its own trailing separator.
  std::string line = std::string(directory) + std::string(file_name) + "\r\n";
  // This failure is logged under "error.cant.create" rather than a FileMessages entry.
  if (!AppendToList(list_path, line, "error.cant.create")) {
    ops.Failed();
    return false;
  }
  k::Log(ops.messages().list_updated, {list_path});
  return true;
}

}  // namespace tv::files
