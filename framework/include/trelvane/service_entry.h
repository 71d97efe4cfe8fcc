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

// One configuration key a plug-in reads, as it answers code 7 (kernel_api.h gives the fields).
struct PluginKey {
  const char* kinds;          // "Global", "Area,Block" ...
  const char* key;            // nullptr ends a list
  const char* type;           // "text", "number", "bool", "address", "folder", "block", "archiver"
  const char* default_value;  // "" : none
  const char* meaning;        // one short line
};

struct PluginIdentity {
  const char* service;                   // the name others address it by ("VIVU")
  const char* display_name;              // "VIvU"
  uint32_t version;                      // 0x00010000
  const char* const* requires_services;  // null-terminated list, in declaration order
  const PluginKey* keys = nullptr;       // ended by an entry whose key is nullptr; null: none
};

// Answers codes 3, 4, 5, 6, 7 and 258 for `id`; true with *result set when the code is one of
// them. `data` is the code's data word (the list handle of code 7).
bool AnswerCommonCode(const PluginIdentity& id, uint32_t code, uintptr_t data, int32_t* result);

}  // namespace tv

#endif  // TRELVANE_SERVICE_ENTRY_H_
