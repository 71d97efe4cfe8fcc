// The file operations and archive steps that folian and hatcher share: emptying the repack folder,
// copying, deleting, writing a file from template lines, packing a plain file, repacking an archive
// into another format, adding the .inf and FILE_ID.DIZ to the archive, and appending the placed
// file to a list file. Each plug-in passes its own message identifiers and its own macro set, so
// the code is written once and logs in the plug-in's words.
//
// Every operation logs its own failure and returns false; nothing throws. Files that other
// programs may read (copies, template files) appear under their final name only when complete.
#ifndef TRELVANE_FILE_OPS_H_
#define TRELVANE_FILE_OPS_H_

#include <functional>
#include <string>
#include <string_view>

#include "trelvane/file_plugin_client.h"
#include "trelvane/kernel_api.h"

namespace tv::files {

// Log identifiers of one plug-in (section "Main").
struct FileMessages {
  const char* cannot_clean;            // repack folder
  const char* copy_source_error;       // source path
  const char* copy_destination_error;  // destination path
  const char* cannot_kill;             // path, error code
  const char* cannot_create;           // path, error code
  const char* packed;                  // File name, Packer
  const char* repack_eq;               // none
  const char* repacked;                // File name, Repacker
  const char* inf_packed;              // .inf name, archiver
  const char* diz_packed;              // FILE_ID.DIZ name, archiver
  const char* list_updated;            // list file name
  const char* bad_file_name;           // File name (a name that is not a plain file name)
  const char* reserved_file_name;      // File name (a name the run's own files bear)
};

const char* RunOutcomeWord(RunOutcome outcome);

// Makes a new USER macro set holding the plug-in's macros as they stand at this moment (File name,
// @size of the temporary file now, ...). The caller frees the set with UserMacrosFree.
using MacroSetBuilder = std::function<TvHandle()>;

// `text` expanded with a fresh macro set from `macros`.
std::string ExpandWithMacros(const MacroSetBuilder& macros, std::string_view text);

// Every line of the kernel list `lines` (a nil item counts as an empty line) expanded with `set`,
// each followed by CR LF, leaving out the lines USER marks empty. An absent list (0) gives "".
std::string ExpandTemplateLines(TvHandle set, TvHandle lines);

class FileOps {
 public:
  // `repack_dir` ends with '/'. The messages must outlive the object.
  FileOps(const FileMessages& messages, std::string repack_dir, MacroSetBuilder macros);

  const FileMessages& messages() const { return messages_; }
  const std::string& repack_dir() const { return repack_dir_; }
  const MacroSetBuilder& macros() const { return macros_; }

  // The run's outcome so far. The operations below note their own failures; a step notes the
  // failures it logs itself with Failed().
  RunOutcome outcome() const { return outcome_; }
  void Failed() const;
  void Refused() const;

  // dirClean on the repack folder; logs cannot_clean.
  bool CleanRepackDirectory() const;
  // Copies byte for byte (both paths made absolute; the destination's folder made), replacing any
  // file at the destination only when the copy is complete; logs copy_source_error or
  // copy_destination_error.
  bool CopyFile(std::string_view source, std::string_view destination) const;
  // Erases the file; logs cannot_kill with errno.
  bool DeleteFile(std::string_view path) const;
  // Writes the expanded template lines (see ExpandTemplateLines) as a new file, replacing any file
  // of that name once complete; logs cannot_create with errno.
  bool WriteTemplateFile(std::string_view path, TvHandle lines) const;
  // Writes `text` as a new file in the same way.
  bool WriteTextFile(std::string_view path, std::string_view text) const;

 private:
  const FileMessages& messages_;
  std::string repack_dir_;
  MacroSetBuilder macros_;
  mutable RunOutcome outcome_ = RunOutcome::kDone;
};

// The fields of a plug-in's file-info block that the archive steps read and change. The references
// point into the plug-in's block, so the macro set built during a step sees the changes.
struct ArchiveJob {
  const std::string& temp_file;  // absolute; its contents may be replaced, its path never changes
  std::string& file_name;        // its extension changes when packed or repacked
  const std::string& packer;     // upper-cased archiver names
  const std::string& repacker;
  bool convert;           // repacking allowed
  bool inf_into_archive;  // folian: Pack .inf and .inf; hatcher: .inf
  const std::string& inf_name;
  TvHandle inf_lines;
  bool diz;
  const std::string& diz_name;
  TvHandle diz_lines;
};

// The four archive steps, in the order a run calls them. Each ends silently when it has nothing to
// do, logs its own failure, and never stops the run.
void PackStep(const FileOps& ops, ArchiveJob& job);
void RepackStep(const FileOps& ops, ArchiveJob& job);
void InfIntoArchiveStep(const FileOps& ops, ArchiveJob& job);
void DizIntoArchiveStep(const FileOps& ops, ArchiveJob& job);

// Appends "directory + file name" and CR LF to the list file at `list_path` (already expanded),
// making its folder first; logs "error.cant.create" or messages.list_updated. The line is never
// cut: a path cut at 255 bytes would name another file, or the folder itself.
bool AppendListFile(const FileOps& ops, const std::string& list_path, std::string_view directory,
                    std::string_view file_name);

// Appends bytes to a text list under an exclusive lock (Ctrl-Z handling of file_io.h); on failure
// logs `failure_id` with the path and errno.
bool AppendToList(const std::string& path, std::string_view bytes, const char* failure_id);

}  // namespace tv::files

#endif  // TRELVANE_FILE_OPS_H_
