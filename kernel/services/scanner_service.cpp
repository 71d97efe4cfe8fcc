// The SCANNER service: duplicate, free and copy message records, and add new messages. Records
// travel as MessageRecord pointers in the data argument (0x1102, 0x1103) or as PointerText of
// their handles (0x1104, "Scanner.Dupe"); every one is checked against the live records first.
#include <memory>
#include <unordered_set>

#include "kernel/handle_table.h"
#include "kernel/records.h"
#include "kernel/services/builtin_services.h"
#include "kernel/services/services_state.h"
#include "trelvane/address.h"
#include "trelvane/kernel.h"
#include "trelvane/scanner_client.h"
#include "trelvane/text.h"

namespace tv::kernel {
namespace {

using namespace tv::scanner;  // request codes and variable names

// Records handed out by 0x1102 and not yet given back; only these may be freed with 0x1103.
std::unordered_set<TvHandle>& Duplicates() {
  static auto* dupes = new std::unordered_set<TvHandle>();
  return *dupes;
}

int32_t Dupe(uintptr_t data) {
  auto* source = reinterpret_cast<MessageRecord*>(data);
  if (!RecordIsLive(source)) {
    k::VarSet(kVarDupe, "");
    k::Log("scanner.dupe.bad", {PointerText(static_cast<uint32_t>(data))});
    return 0;
  }
  MessageRecord* copy = RecordDuplicate(*source);
  Duplicates().insert(copy->type);
  k::VarSet(kVarDupe, PointerText(copy->type));
  return static_cast<int32_t>(copy->type);
}

int32_t Free(uintptr_t data) {
  auto* record = reinterpret_cast<MessageRecord*>(data);
  if (!RecordIsLive(record) || Duplicates().erase(record->type) == 0) {
    // Freed twice, never duplicated, or a record the kernel owns: refused.
    k::Log("scanner.free.bad", {PointerText(static_cast<uint32_t>(data))});
    return 0;
  }
  RecordFree(record);
  return 1;
}

MessageRecord* RecordFromVariable(std::string_view name) {
  TvHandle handle = k::VarGetPtr(name);
  return handle == 0 ? nullptr : recordOf(handle);
}

int32_t Copy() {
  MessageRecord* source = RecordFromVariable(kVarCopySource);
  MessageRecord* destination = RecordFromVariable(kVarCopyDestination);
  if (source == nullptr || destination == nullptr) {
    k::Log("scanner.copy.bad", {k::VarGet(kVarCopySource), k::VarGet(kVarCopyDestination)});
    return 0;
  }
  RecordCopyContent(*source, destination);
  return 1;
}

// The text list comes with the request and is freed here in every case.
int32_t Add(uintptr_t data) {
  auto list = static_cast<TvHandle>(data);
  AddedMessage m;
  m.from_name = k::VarGet(kVarAddFrom);
  m.to_name = k::VarGet(kVarAddTo);
  m.subject = k::VarGet(kVarAddSubj);
  m.area = k::VarGet(kVarAddArea);
  m.from = Str2Addr(k::VarGet(kVarAddFromAddress));
  m.to = Str2Addr(k::VarGet(kVarAddToAddress));
  if (list == 0 || data > 0xFFFFFFFFu || HandleLookup(list, HandleKind::kList) == nullptr) {
    k::Log("scanner.add.bad", {m.area, PointerText(static_cast<uint32_t>(data))});
    return 0;
  }
  m.lines = k::ListTexts(list);
  listFree(list);
  NoteOutsideEffect();
  DeliverAddedMessage(std::move(m));
  return 1;
}

}  // namespace

int32_t ScannerService(uint32_t code, uintptr_t data) {
  switch (code) {
    case kAdd:
      return Add(data);
    case kDupe:
      return Dupe(data);
    case kFree:
      return Free(data);
    case kCopy:
      return Copy();
    default:
      return 0;
  }
}

void ScannerServiceStop() {
  auto& dupes = Duplicates();
  if (!dupes.empty()) {
    k::Log("scanner.dupes.left", {IntText(static_cast<int32_t>(dupes.size()))});
    for (TvHandle h : dupes)
      RecordFree(static_cast<MessageRecord*>(HandleFind(h, HandleKind::kRecord)));
    dupes.clear();
  }
}

}  // namespace tv::kernel
