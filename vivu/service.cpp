// The SERVICE entry of vivu: the common codes, start-up, shut-down and 0x1003.
#include <memory>

#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"
#include "vivu/vivu_service.h"

namespace {

constexpr const char* kRequires[] = {"USER", "SCANNER", nullptr};
constexpr tv::PluginIdentity kIdentity{"VIVU", "VIvU", 0x00010000, kRequires};

// The service's one piece of state: made at start-up (code 1), destroyed at shut-down (code 2).
std::unique_ptr<tv::vivu::VivuService> g_service;

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t data) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, &result)) return result;
  switch (code) {
    case kSvcInit:
      g_service = std::make_unique<tv::vivu::VivuService>();
      return 1;
    case kSvcDone:
      g_service.reset();
      return 1;
    case kSvcMessage256:
      return 1;
    case kSvcScannedMessage:
      if (g_service != nullptr) {
        g_service->HandleMessage(reinterpret_cast<MessageRecord*>(data));
      }
      return 1;
    default:
      return -1;
  }
}
