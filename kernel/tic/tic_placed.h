// The files each file echo placed (StateDir/tic.placed, doc/formats/tic_placed.md), so that a
// later .tic's Replaces removes only those: never a sysop's own file in the folder, never a file
// another echo placed there, never the area's list and description files (folian places them,
// but not as an echo's file).
#ifndef TRELVANE_KERNEL_TIC_TIC_PLACED_H_
#define TRELVANE_KERNEL_TIC_TIC_PLACED_H_

#include <map>
#include <string>
#include <string_view>

namespace tv::kernel {

class PlacedFiles {
 public:
  explicit PlacedFiles(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Reads the record; a missing record is an empty one. Files that are gone since are forgotten.
  // False (with *error) when it cannot be read: nothing may then be replaced.
  bool Load(std::string* error);
  // Whether the echo `tag` (any case) placed the file at `path` (absolute, as folian named it).
  bool PlacedBy(std::string_view tag, const std::string& path) const;
  // The echo `tag` placed the file at `path`: it is that echo's now, whoever placed it before.
  // False for a path the record cannot hold (a line break in it).
  bool Add(std::string_view tag, const std::string& path);
  void Remove(const std::string& path);
  // Writes the record back, replaced atomically and synced; 0 or errno.
  int Save() const;

 private:
  std::string path_;
  std::map<std::string, std::string> echo_of_;  // placed path -> echo tag in upper case
};

// StateDir/tic.placed
std::string PlacedFilesPath();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TIC_TIC_PLACED_H_
