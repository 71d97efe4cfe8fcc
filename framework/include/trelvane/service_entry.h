// The common codes of the SERVICE entry, shared by the five plug-ins: identity, versions and
// requirements. Each plug-in describes itself in one PluginIdentity and passes every code it does
// not handle itself to AnswerCommonCode.
#ifndef TRELVANE_SERVICE_ENTRY_H_
#define TRELVANE_SERVICE_ENTRY_H_

#include <cstdint>

#include "trelvane/kernel_api.h"

// Marks the one symbol a plug-in exports.
#define TV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace tv {

// The author text every plug-in reports at code 4.
inline constexpr const char kAuthorText[] = "trelvane developers";

struct PluginIdentity {
  const char* service;                   // the name others address it by ("VIVU")
  const char* display_name;              // "VIvU"
  uint32_t version;                      // 0x00010000
  const char* const* requires_services;  // null-terminated list, in declaration order
};

// Answers codes 3, 4, 5, 6 and 258 for `id`; true with *result set when the code is one of them.
bool AnswerCommonCode(const PluginIdentity& id, uint32_t code, int32_t* result);

}  // namespace tv

#endif  // TRELVANE_SERVICE_ENTRY_H_
