// The SERVICE entry of postor.
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"

namespace {

constexpr const char* kRequires[] = {"USER", nullptr};
constexpr tv::PluginIdentity kIdentity{"POSTOR", "POSTOR", 0x00010300, kRequires};

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, &result)) return result;
  switch (code) {
    case kSvcInit:
    case kSvcDone:
    case 0x6200:
      return 1;
    case 0x6201:
      return 0x00010300;
    default:
      return -1;
  }
}
