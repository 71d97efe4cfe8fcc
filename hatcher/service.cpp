// The SERVICE entry of hatcher.
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"

namespace {

constexpr const char* kRequires[] = {"ARCHIVER", "USER", nullptr};
constexpr tv::PluginIdentity kIdentity{"HATCHER", "HATCHER", 0x00010300, kRequires};

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, &result)) return result;
  switch (code) {
    case kSvcInit:
    case kSvcMessage257:
      return 1;
    default:
      return -1;
  }
}
