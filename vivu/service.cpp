// The SERVICE entry of vivu.
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"

namespace {

constexpr const char* kRequires[] = {"USER", "SCANNER", nullptr};
constexpr tv::PluginIdentity kIdentity{"VIVU", "VIvU", 0x00010000, kRequires};

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t /*data*/) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, &result)) return result;
  switch (code) {
    case kSvcInit:
    case kSvcDone:
    case kSvcMessage256:
    case kSvcScannedMessage:
      return 1;
    default:
      return -1;
  }
}
