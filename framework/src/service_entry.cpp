/*
 * Answers the service codes that every plugin shares, using its PluginIdentity, so a plugin's own
 * entry point has to handle only its specific codes.
 */
#include "trelvane/service_entry.h"

#include <string>

#include "trelvane/kernel.h"

namespace tv {

// For any code not listed it returns false and leaves *result untouched, so the caller can try its
// own codes.
bool AnswerCommonCode(const PluginIdentity& id, uint32_t code, uintptr_t data, int32_t* result) {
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
      // requires_services is a null-terminated array, and each entry is registered as a
      // requirement of id.service.
      if (id.requires_services != nullptr) {
        for (const char* const* r = id.requires_services; *r != nullptr; ++r)
          k::SrvRequire(id.service, *r);
      }
      *result = 1;
      return true;
    case kSvcConfigKeys: {
      // Handle 0 is never a list: nothing to fill.
      auto list = static_cast<TvHandle>(data);
      for (const PluginKey* k = list != 0 ? id.keys : nullptr; k != nullptr && k->key != nullptr;
           ++k) {
        // Each key gives five tab-separated fields. The keys array ends at the first entry whose
        // key is null.
        std::string item = std::string(k->kinds) + '\t' + k->key + '\t' + k->type + '\t' +
                           k->default_value + '\t' + k->meaning;
        // A list item is a short string: a long meaning is cut, never the fields before it.
        if (item.size() > kShortStrMax) item.resize(kShortStrMax);
        k::ListAddText(list, item);
      }
      *result = 1;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tv
