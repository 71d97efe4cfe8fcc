/*
 * Thin calls into the kernel's scanner service. Arguments that SrvExecute's single integer cannot
 * carry are first placed in named kernel variables, and a result comes back the same way.
 */
#include "trelvane/scanner_client.h"

#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::scanner {

void ScannerAdd(std::string_view from_name, std::string_view to_name, std::string_view subject,
                std::string_view area, const FtnAddress& from, const FtnAddress& to,
                TvHandle text_list) {
  k::VarSet(kVarAddFrom, from_name);
  k::VarSet(kVarAddTo, to_name);
  k::VarSet(kVarAddSubj, subject);
  k::VarSet(kVarAddArea, area);
  k::VarSet(kVarAddFromAddress, Addr2Str(from));
  k::VarSet(kVarAddToAddress, Addr2Str(to));
  k::SrvExecute(kService, kAdd, static_cast<uintptr_t>(text_list));
}

// The new record's pointer is not returned by SrvExecute; it is read afterwards from the kVarDupe
// variable.
MessageRecord* ScannerDupe(MessageRecord* message) {
  k::SrvExecute(kService, kDupe, reinterpret_cast<uintptr_t>(message));
  return recordOf(k::VarGetPtr(kVarDupe));
}

void ScannerFree(MessageRecord* record) {
  k::SrvExecute(kService, kFree, reinterpret_cast<uintptr_t>(record));
}

// A record's handle is its type word (the kernel creates every record).
void ScannerCopy(const MessageRecord* source, MessageRecord* destination) {
  // A null record is sent as handle 0.
  k::VarSet(kVarCopySource, PointerText(source != nullptr ? source->type : 0));
  k::VarSet(kVarCopyDestination, PointerText(destination != nullptr ? destination->type : 0));
  k::SrvExecute(kService, kCopy, 0);
}

}  // namespace tv::scanner
