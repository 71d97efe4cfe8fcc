// The SERVICE entry of postor. The plug-in's state lives in one object created at start-up (1)
// and destroyed at shut-down (2).
#include <memory>

#include "postor/kernel_host.h"
#include "postor/postor_codes.h"
#include "postor/postor_service.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"
#include "trelvane/text.h"

namespace {

using tv::postor::KernelHost;
using tv::postor::PostorService;

// Both tables end with an all-null entry. The one configuration key is read in Init.
constexpr const char* kRequires[] = {"USER", nullptr};
constexpr tv::PluginKey kKeys[] = {
    {"Global", tv::postor::kKeyMaxMessageSize, "number", "16384",
     "body bytes per packed message (1024 to 32768); longer bodies are cut into parts"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr tv::PluginIdentity kIdentity{tv::postor::kServiceName, tv::postor::kServiceName,
                                       tv::postor::kVersion, kRequires, kKeys};

// host is declared before service, so on destruction the service, which keeps a reference to host,
// is destroyed first.
struct PostorState {
  KernelHost host;
  std::unique_ptr<PostorService> service;
};

std::unique_ptr<PostorState> g_state;

// The adjustment is logged only when a value was configured and clamping changed it; for example
// "500" is logged as raised to the minimum.
int32_t Init() {
  std::string text = tv::k::CfgGetString(tv::postor::kKeyMaxMessageSize);
  int32_t value = tv::k::CfgGetInt(tv::postor::kKeyMaxMessageSize);
  int32_t max_part = tv::postor::MaxMessageSize(text, value);
  if (!tv::TrimBlanks(text).empty() && max_part != value)
    tv::k::Log("postor.max.size.adjusted", {text, tv::IntText(max_part)});
  g_state = std::make_unique<PostorState>();
  g_state->service = std::make_unique<PostorService>(g_state->host, max_part);
  return 1;
}

void Done() {
  if (g_state == nullptr) return;
  // Shutdown runs before reset so the shared packet is finished rather than removed by the
  // service's destructor.
  g_state->service->Shutdown();
  g_state.reset();
}

int32_t Post() {
  if (g_state == nullptr) return tv::postor::kResultCantCreate;  // never started
  return g_state->service->Post();
}

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t data) {
  try {
    int32_t result = 1;
    // Common codes, such as the plug-in and system version queries, are answered here before
    // postor's own codes.
    if (tv::AnswerCommonCode(kIdentity, code, data, &result)) return result;
    switch (code) {
      case kSvcInit:
        return Init();
      case kSvcDone:
        Done();
        return 1;
      case tv::postor::kCodePresence:
        return 1;
      case tv::postor::kCodeVersion:
        return static_cast<int32_t>(tv::postor::kVersion);
      case tv::postor::kCodePost:
        return Post();
      default:
        return -1;
    }
  } catch (...) {
    // Nothing may cross the plug-in boundary; an allocation failure ends this request only.
    tv::k::Log("postor.internal.error", {tv::IntText(static_cast<int32_t>(code))});
    return code == tv::postor::kCodePost ? tv::postor::kResultCantCreate : 0;
  }
}
