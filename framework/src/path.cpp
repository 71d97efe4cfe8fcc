/*
 * Path text helpers that work on '/'-separated strings without touching the file system, plus
 * ExpandPath, which makes a path absolute against the current directory and folds it lexically.
 * Two presence checks call stat. The text helpers never fail: a missing part comes back as an
 * empty string.
 */
#include "trelvane/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tv {

namespace {

constexpr size_t kMaxNamePart = 64;
constexpr size_t kMaxExtension = 3;

// Starts with 4096 bytes and doubles while getcwd reports ERANGE. At 1 MiB, or on any other error,
// it gives "/". The final resize cuts the buffer at the terminating NUL that getcwd wrote.
std::string CurrentDirectory() {
  std::string buffer(4096, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

bool StatPath(std::string_view path, struct stat* info) {
  // A path with an embedded NUL would be cut short by c_str(), so "f\0x" would stat "f". Such a
  // path counts as absent, and so does the empty one.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  return stat(std::string(path).c_str(), info) == 0;
}

}  // namespace

// Appends '/' only to a non-empty path that lacks one, so "" stays "" and "/" stays "/".
std::string WithBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string WithoutBackslash(std::string_view path) {
  // Adding the slash first means exactly one trailing '/' is then removed. A lone "/" is kept,
  // because the size must exceed 1.
  std::string out = WithBackslash(path);
  if (out.size() > 1) out.pop_back();
  return out;
}

std::string FileNamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name is cut to kMaxNamePart (64) characters.
  return std::string(name.substr(0, kMaxNamePart));
}

std::string DirectoryPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // The root keeps its slash: "/a" gives "/".
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool FindExtensionDot(std::string_view path, size_t* position) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A dot followed later by a '/' belongs to a folder name, as in "/dir.x/file", so that path has
  // no extension.
  if (path.find('/', dot) != std::string_view::npos) return false;
  *position = dot;
  return true;
}

std::string ExtensionPart(std::string_view path) {
  size_t dot = 0;
  if (!FindExtensionDot(path, &dot)) return std::string();
  // At most kMaxExtension characters are kept: "FILE.TEXT" gives "TEX".
  return std::string(path.substr(dot + 1, kMaxExtension));
}

std::string ReplaceExtension(std::string_view path, std::string_view extension) {
  size_t dot = 0;
  std::string out;
  if (FindExtensionDot(path, &dot)) {
    out.assign(path.substr(0, dot + 1));
  } else {
    out.assign(path);
    out += '.';
  }
  out.append(extension);
  return out;
}

std::string ExpandPath(std::string_view path) {
  // Lexical: "." and empty components go, ".." takes the previous one away (never above the root);
  // symbolic links are not resolved. A trailing '/' is kept, as the path names a folder.
  std::string full = !path.empty() && path[0] == '/'
                         ? std::string(path)
                         : WithBackslash(CurrentDirectory()) + std::string(path);
  // Taken from the caller's path, not from full. An empty path therefore expands to the current
  // directory without the slash that WithBackslash added.
  const bool trailing_slash = !path.empty() && path.back() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out.append(part);
  }
  // When every component cancels out, as in "/../..", only the root is left. Returning here also
  // keeps "/" from becoming "//".
  if (out.empty()) return "/";
  if (trailing_slash) out += '/';
  return out;
}

bool DirectoryPresent(std::string_view path) {
  struct stat info;
  return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

bool FilePresent(std::string_view path) {
  struct stat info;
  // stat follows symlinks, and only a regular file counts, so a device such as /dev/null does not.
  return StatPath(path, &info) && S_ISREG(info.st_mode);
}

}  // namespace tv
