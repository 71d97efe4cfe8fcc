#include "trelvane/file_plugin_service.h"

#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"

namespace tv::files {

bool StartFilePlugin(const char* prefix, uint32_t version, std::string* repack_dir) {
  const std::string p(prefix);
  std::string dir = k::CfgGetString(p + ".Repack.Directory");
  // An empty setting would make every archive step work in (and empty) the current folder.
  if (!dir.empty()) k::DirMake(dir);
  if (dir.empty() || !DirectoryPresent(dir)) {
    k::Log(p + ".Bad.Repack.Dir");
    markError();
    return false;
  }
  *repack_dir = WithBackslash(ExpandPath(dir));
  k::VarSet(p + ".Loaded", "Yes");
  k::VarSet(p + ".Info.Version", VersionText(version));
  return true;
}

}  // namespace tv::files
