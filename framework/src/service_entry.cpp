#include "trelvane/service_entry.h"

#include "trelvane/kernel.h"

namespace tv {

bool AnswerCommonCode(const PluginIdentity& id, uint32_t code, int32_t* result) {
  switch (code) {
    case kSvcInfoName:
      k::VarSet("Kernel.Plugins.Info.Name", id.display_name);
      *result = 1;
      return true;
    case kSvcInfoAuthor:
      k::VarSet("Kernel.Plugins.Info.Author", kAuthorText);
      *result = 1;
      return true;
    case kSvcVersion:
      *result = static_cast<int32_t>(id.version);
      return true;
    case kSvcSystemVersion:
      *result = static_cast<int32_t>(TV_SYSTEM_VERSION);
      return true;
    case kSvcRequirements:
      if (id.requires_services != nullptr) {
        for (const char* const* r = id.requires_services; *r != nullptr; ++r)
          k::SrvRequire(id.service, *r);
      }
      *result = 1;
      return true;
    default:
      return false;
  }
}

}  // namespace tv
