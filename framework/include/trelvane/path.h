// Path helpers on POSIX paths: '/' is the separator, the root "/" stands for a drive root. The text
// rules (64-byte name part, extension of at most 3 bytes after the last dot) are kept.
#ifndef TRELVANE_PATH_H_
#define TRELVANE_PATH_H_

#include <string>
#include <string_view>

namespace tv {

std::string WithBackslash(std::string_view path);     // appends '/' unless empty or already there
std::string WithoutBackslash(std::string_view path);  // "/" stays "/", "/files/" -> "/files"
std::string FileNamePart(std::string_view path);      // after the last '/', at most 64 bytes
std::string DirectoryPart(std::string_view path);     // "/files/a.zip" -> "/files", "/a" -> "/"
bool FindExtensionDot(std::string_view path, size_t* position);  // last '.', no '/' after it
std::string ExtensionPart(std::string_view path);                // at most 3 bytes after that dot
std::string ReplaceExtension(std::string_view path, std::string_view extension);
std::string ExpandPath(std::string_view path);  // absolute, against the current directory
bool DirectoryPresent(std::string_view path);   // an existing directory
bool FilePresent(std::string_view path);        // an existing regular file

}  // namespace tv

#endif  // TRELVANE_PATH_H_
