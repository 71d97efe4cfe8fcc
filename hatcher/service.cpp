// The SERVICE entry of hatcher (files::FilePluginService): start-up with the repack folder,
// identity, and one hatch per code 0x2000. The plug-in's state (the repack folder and the last
// block, whose Inbound the next run's expansions still see) lives in the one service object owned
// here, made at start-up.
#include "hatcher/hatch.h"
#include "trelvane/file_plugin_service.h"

namespace {

constexpr uint32_t kVersion = 0x00010300;
constexpr tv::PluginIdentity kIdentity{"HATCHER", "HATCHER", kVersion,
                                       tv::files::kFilePluginRequires};

tv::files::FilePluginService<tv::hatcher::FileInfo> g_service(kIdentity, "Hatcher",
                                                              tv::hatcher::RunHatch);

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  return g_service.Answer(code);
}
