// The SERVICE entry of hatcher: start-up with the repack folder, identity, and one hatch per code
// 0x2000. The plug-in's state (the repack folder and the last block, whose Inbound the next run's
// expansions still see) lives in one object owned here, made at start-up.
#include <memory>
#include <string>

#include "hatcher/hatch.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/path.h"
#include "trelvane/service_entry.h"
#include "trelvane/text.h"

namespace {

constexpr uint32_t kVersion = 0x00010300;
constexpr int32_t kRunDone = 0x2100;
constexpr const char* kRequires[] = {"ARCHIVER", "USER", nullptr};
constexpr tv::PluginIdentity kIdentity{"HATCHER", "HATCHER", kVersion, kRequires};

struct HatcherState {
  std::string repack_dir;      // with trailing '/'
  tv::hatcher::FileInfo info;  // the last run's block
};

std::unique_ptr<HatcherState> g_state;

int32_t StartUp() {
  std::string dir = tv::k::CfgGetString("Hatcher.Repack.Directory");
  // An empty setting would make every archive step work in (and empty) the current folder.
  if (!dir.empty()) tv::k::DirMake(dir);
  if (dir.empty() || !tv::DirectoryPresent(dir)) {
    tv::k::Log("Hatcher.Bad.Repack.Dir");
    markError();
    return 0;
  }
  g_state = std::make_unique<HatcherState>();
  g_state->repack_dir = tv::WithBackslash(tv::ExpandPath(dir));
  tv::k::VarSet("Hatcher.Loaded", "Yes");
  tv::k::VarSet("Hatcher.Info.Version", tv::VersionText(kVersion));
  return 1;
}

int32_t Dispatch(uint32_t code) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, &result)) return result;
  switch (code) {
    case kSvcInit:
      return StartUp();
    case kSvcMessage257:
      return 1;
    case kSvcFileDecoded:
      if (g_state == nullptr) g_state = std::make_unique<HatcherState>();
      tv::hatcher::RunHatch(g_state->repack_dir, g_state->info);
      return kRunDone;
    default:
      return -1;
  }
}

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  // No exception may cross into the kernel; a run that failed that badly still ends.
  try {
    return Dispatch(code);
  } catch (...) {
    return code == kSvcFileDecoded ? kRunDone : -1;
  }
}
