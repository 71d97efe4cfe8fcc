#include "trelvane/archiver_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "archiver_command.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"

namespace tv::archiver {
namespace {

constexpr size_t kMaxCommand = 255;  // what `execute` can carry

std::string Ask(uint32_t code, const char* input, std::string_view value, const char* answer) {
  k::VarSet(input, value);
  k::SrvExecute(kService, code, 0);
  return k::VarGet(answer);
}

// The command of one operation: template, macros, working directory; false (logged) when there
// is nothing to run or it would not fit. The values are already absolute where the operation
// wants that.
bool PrepareOperation(std::string_view archiver, uint32_t code, const MacroValues& values,
                      PreparedCommand* out) {
  std::string line = ArchiverCommand(archiver, code);
  PreparedCommand p = PrepareCommand(line, values);
  if (p.command.empty() || TrimBlanks(p.command).empty()) {
    // Nothing to run is not a success: the caller would take a missing archive for a made one.
    k::Log("archiver.command.empty", {archiver, line});
    return false;
  }
  if (p.command.size() > kMaxCommand) {
    // A command cut to fit would do something else than the template says.
    k::Log("archiver.command.long", {archiver, p.command.substr(0, kMaxCommand)});
    return false;
  }
  *out = std::move(p);
  return true;
}

// Runs one command operation: the prepared command in its working directory, then the directory
// back.
bool RunOperation(std::string_view archiver, uint32_t code, const MacroValues& values) {
  PreparedCommand p;
  if (!PrepareOperation(archiver, code, values, &p)) return false;
  std::error_code ec;
  std::filesystem::path previous = std::filesystem::current_path(ec);
  if (!p.directory.empty() && ::chdir(p.directory.c_str()) != 0) {
    // Running in the wrong folder could pack or overwrite the wrong files.
    k::Log("archiver.dir.bad", {p.directory, std::strerror(errno)});
    return false;
  }
  bool ok = RunArchiverCommand(p.command);
  if (!p.directory.empty() && !previous.empty()) {
    if (::chdir(previous.c_str()) != 0) {
      // Leaving is silent, as entering a folder that vanished meanwhile would be.
    }
  }
  return ok;
}

std::string Abs(std::string_view path) {
  return ExpandPath(path);
}

}  // namespace

bool ArchiverPresent() {
  return k::SrvExecute(kService, kPresence, 0) == kPresenceAnswer;
}

std::string ArchiverForExtension(std::string_view extension) {
  return Ask(kForExtension, kVarExtension, extension, kVarResult);
}

std::string ExtensionOfArchiver(std::string_view archiver) {
  return Ask(kExtensionOf, kVarArchiver, archiver, kVarExtension);
}

bool ArchiverDefined(std::string_view archiver) {
  return !Ask(kDefined, kVarArchiver, archiver, kVarCheck).empty();
}

bool IsArchive(std::string_view path) {
  std::string ext = ExtensionPart(FileNamePart(path));
  return !ext.empty() && !ArchiverForExtension(ext).empty();
}

std::string ArchiverCommand(std::string_view archiver, uint32_t code) {
  std::string line = TrimLeadingBlanks(Ask(code, kVarArchiver, archiver, kVarCommandLine));
  if (!line.empty() && line[0] == ',') line.insert(line.begin(), ' ');
  return line;
}

bool UnpackFile(std::string_view archiver, std::string_view archive, std::string_view target_dir,
                std::string_view file_name) {
  std::string target = Abs(target_dir);
  std::string file = Abs(file_name);
  MacroValues v;
  v[kArchive] = Abs(archive);
  v[kFileName] = std::string(file_name);
  v[kJFileName] = FileNamePart(file);
  v[kTargetSlash] = WithBackslash(target);
  v[kTarget] = WithoutBackslash(target);
  return RunOperation(archiver, kExtractFile, v);
}

bool UnpackAll(std::string_view archiver, std::string_view archive, std::string_view target_dir) {
  std::string target = Abs(target_dir);
  MacroValues v;
  v[kArchive] = Abs(archive);
  v[kTargetSlash] = WithBackslash(target);
  v[kTarget] = WithoutBackslash(target);
  return RunOperation(archiver, kExtractAll, v);
}

namespace {

MacroValues PackFileValues(std::string_view archive, std::string_view file) {
  std::string abs_file = Abs(file);
  std::string dir = DirectoryPart(abs_file);
  MacroValues v;
  v[kArchive] = Abs(archive);
  v[kFileName] = abs_file;
  v[kJFileName] = FileNamePart(abs_file);
  v[kSourceSlash] = WithBackslash(dir);
  v[kSource] = WithoutBackslash(dir);
  return v;
}

}  // namespace

bool PackFile(std::string_view archiver, std::string_view archive, std::string_view file) {
  return RunOperation(archiver, kAddFile, PackFileValues(archive, file));
}

bool PreparePackFile(std::string_view archiver, std::string_view archive, std::string_view file,
                     PreparedCommand* out) {
  return PrepareOperation(archiver, kAddFile, PackFileValues(archive, file), out);
}

bool PackDirectory(std::string_view archiver, std::string_view archive,
                   std::string_view source_dir) {
  std::string source = Abs(source_dir);
  MacroValues v;
  v[kArchive] = Abs(archive);
  v[kSourceSlash] = WithBackslash(source);
  v[kSource] = WithoutBackslash(source);
  return RunOperation(archiver, kAddDirectory, v);
}

bool RunArchiverCommand(std::string_view command_line) {
  int32_t result = k::Execute(command_line);
  if (result == 0) return true;
  k::Log("archiver.exec.bad", {IntText(result), command_line});
  return false;
}

}  // namespace tv::archiver
