// Steps 1 to 4 of a folian or hatcher run: bring the file into the configured archive format and
// add the description files to the archive. All archive work happens in the repack folder through
// the ARCHIVER client.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "trelvane/archiver_client.h"
#include "trelvane/file_ops.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"

namespace tv::files {

namespace {

std::string ArchiverOfFile(const std::string& file_name) {
  return archiver::ArchiverForExtension(ExtensionPart(file_name));
}

// Writes a description file from its template into the repack folder and adds it to the archive
// that the temporary file holds. False when any part failed (logged).
bool AddTemplateToArchive(const FileOps& ops, const ArchiveJob& job, const std::string& name,
                          TvHandle lines) {
  std::string path = ops.repack_dir() + name;
  if (!ops.WriteTemplateFile(path, lines)) return false;
  if (!archiver::PackFile(ArchiverOfFile(job.file_name), job.temp_file, path)) {
    ops.Failed();
    return false;
  }
  return ops.DeleteFile(path);
}

}  // namespace

void PackStep(const FileOps& ops, ArchiveJob& job) {
  if (!ops.CleanRepackDirectory()) return;
  if (archiver::IsArchive(job.file_name)) return;
  if (job.packer.empty() || !archiver::ArchiverDefined(job.packer)) return;
  // The packer sees the file under its real name: a work copy beside the temporary file.
  std::string work = WithBackslash(DirectoryPart(job.temp_file)) + job.file_name;
  bool separate_copy = work != job.temp_file;
  if (separate_copy && !ops.CopyFile(job.temp_file, work)) return;
  std::string extension = archiver::ExtensionOfArchiver(job.packer);
  std::string archive = ops.repack_dir() + ReplaceExtension(job.file_name, extension);
  if (!archiver::PackFile(job.packer, archive, work)) {
    ops.Failed();
    if (separate_copy) ops.DeleteFile(work);
    return;
  }
  if (separate_copy) ops.DeleteFile(work);
  if (!ops.CopyFile(archive, job.temp_file)) return;
  job.file_name = ReplaceExtension(job.file_name, extension);
  k::Log(ops.messages().packed, {job.file_name, job.packer});
}

void RepackStep(const FileOps& ops, ArchiveJob& job) {
  if (job.repacker.empty() || !job.convert || !archiver::ArchiverDefined(job.repacker)) return;
  std::string extension = archiver::ExtensionOfArchiver(job.repacker);
  if (UpperText(TrimBlanks(extension)) == UpperText(TrimBlanks(ExtensionPart(job.file_name)))) {
    k::Log(ops.messages().repack_eq);
    return;
  }
  if (!ops.CleanRepackDirectory()) return;
  // A file that no archiver reads is left as it is: unpacking it would extract nothing and the
  // repacked archive would lose the file.
  std::string source_archiver = ArchiverOfFile(job.file_name);
  if (source_archiver.empty()) return;
  if (!archiver::UnpackAll(source_archiver, job.temp_file, ops.repack_dir())) {
    ops.Failed();
    return;
  }
  // The new archive is made beside the temporary file and replaces it only when complete, so a
  // failing repacker leaves the original archive in place.
  std::string fresh = job.temp_file + ".repack." + extension;
  unlink(fresh.c_str());
  if (!archiver::PackDirectory(job.repacker, fresh, ops.repack_dir())) {
    ops.Failed();
    unlink(fresh.c_str());
    return;
  }
  if (rename(fresh.c_str(), job.temp_file.c_str()) != 0) {
    k::Log(ops.messages().cannot_create, {job.temp_file, IntText(errno)});
    ops.Failed();
    unlink(fresh.c_str());
    return;
  }
  ops.CleanRepackDirectory();
  job.file_name = ReplaceExtension(job.file_name, extension);
  k::Log(ops.messages().repacked, {job.file_name, job.repacker});
}

void InfIntoArchiveStep(const FileOps& ops, ArchiveJob& job) {
  if (!job.inf_into_archive || job.inf_name.empty()) return;
  if (!ops.CleanRepackDirectory()) return;
  std::string archiver_name = ArchiverOfFile(job.file_name);
  if (archiver_name.empty()) return;
  if (!AddTemplateToArchive(ops, job, job.inf_name, job.inf_lines)) return;
  k::Log(ops.messages().inf_packed, {job.inf_name, archiver_name});
}

void DizIntoArchiveStep(const FileOps& ops, ArchiveJob& job) {
  if (!job.diz || job.diz_name.empty()) return;
  std::string archiver_name = ArchiverOfFile(job.file_name);
  if (archiver_name.empty()) return;
  if (!ops.CleanRepackDirectory()) return;
  if (!AddTemplateToArchive(ops, job, job.diz_name, job.diz_lines)) return;
  k::Log(ops.messages().diz_packed, {job.diz_name, archiver_name});
}

}  // namespace tv::files
