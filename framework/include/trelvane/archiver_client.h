// Client of the ARCHIVER service: which archiver handles an extension, and the command lines that
// pack or unpack with it, expanded and run through the kernel.
#ifndef TRELVANE_ARCHIVER_CLIENT_H_
#define TRELVANE_ARCHIVER_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::archiver {

inline constexpr char kService[] = "ARCHIVER";

enum Code : uint32_t {
  kPresence = 0x5000,
  kForExtension = 0x5010,
  kExtensionOf = 0x5011,
  kExtractFile = 0x5012,
  kExtractAll = 0x5013,
  kAddFile = 0x5014,
  kAddDirectory = 0x5015,
  kDefined = 0x5016,
};
inline constexpr int32_t kPresenceAnswer = 0x5666;

inline constexpr char kVarExtension[] = "Archiver.Externals.Extension";
inline constexpr char kVarResult[] = "Archiver.Externals.Result";
inline constexpr char kVarArchiver[] = "Archiver.Externals.Archiver";
inline constexpr char kVarCommandLine[] = "Archiver.Externals.CommandLine";
inline constexpr char kVarCheck[] = "Archiver.Externals.Check";

bool ArchiverPresent();
std::string ArchiverForExtension(std::string_view extension);
std::string ExtensionOfArchiver(std::string_view archiver);
bool ArchiverDefined(std::string_view archiver);
bool IsArchive(std::string_view path);
std::string ArchiverCommand(std::string_view archiver, uint32_t code);
bool UnpackFile(std::string_view archiver, std::string_view archive, std::string_view target_dir,
                std::string_view file_name);
bool UnpackAll(std::string_view archiver, std::string_view archive, std::string_view target_dir);
bool PackFile(std::string_view archiver, std::string_view archive, std::string_view file);
// A command ready to run: the working directory (absolute, without trailing '/'; empty: stay where
// we are) and the shell command, every value in it quoted.
struct PreparedCommand {
  std::string directory;
  std::string command;
};
// The command PackFile would run, for a caller that runs it itself (several at once, say); false
// (logged) when there is none.
bool PreparePackFile(std::string_view archiver, std::string_view archive, std::string_view file,
                     PreparedCommand* out);
bool PackDirectory(std::string_view archiver, std::string_view archive,
                   std::string_view source_dir);
bool RunArchiverCommand(std::string_view command_line);

}  // namespace tv::archiver

#endif  // TRELVANE_ARCHIVER_CLIENT_H_
