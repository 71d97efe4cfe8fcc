// The SERVICE entry of folian (files::FilePluginService): start-up with the repack folder,
// identity, and one run per code 0x2000. The plug-in's state (the repack folder and the last block)
// lives in the one service object owned here, made at start-up.
#include "folian/placement.h"
#include "trelvane/file_plugin_service.h"

namespace {

constexpr uint32_t kVersion = 0x00010300;
constexpr tv::PluginIdentity kIdentity{"FOLIAN", "FOLIAN", kVersion,
                                       tv::files::kFilePluginRequires};

// Every run overwrites the block before use.
tv::files::FilePluginService<tv::folian::FileInfo> g_service(kIdentity, "Folian",
                                                             tv::folian::RunFile);

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  return g_service.Answer(code);
}
