// The ARCHIVER service: answers from the `Archiver NAME ... End` blocks of the configuration.
//
//   Archiver ZIP
//     Extension   zip                       (repeatable; the first is the one ZIP produces)
//     Add         ,zip -j -q %archive %filename
//     AddDir      %source,zip -q -r %archive .
//     Extract     ,unzip -o -qq %archive %filename -d %target
//     ExtractAll  ,unzip -o -qq %archive -d %target
//   End
//
// Names and extensions compare case-insensitively. An unknown archiver or extension gives empty
// answers; the client's callers test for that.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/services/builtin_services.h"
#include "kernel/services/services_state.h"
#include "trelvane/archiver_client.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {
namespace {

using namespace tv::archiver;  // codes and variable names

struct Archiver {
  std::string name;
  std::string upper_name;
  std::vector<std::string> upper_extensions;  // without the dot
  std::string extension;                      // the first, as written
  std::string add, add_dir, extract, extract_all;
};

std::string WithoutDot(std::string text) {
  text = TrimBlanks(text);
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  return text;
}

std::unique_ptr<std::vector<Archiver>>& TableSlot() {
  static auto* slot = new std::unique_ptr<std::vector<Archiver>>();
  return *slot;
}

const std::vector<Archiver>& Table() {
  auto& slot = TableSlot();
  if (!slot) {
    slot = std::make_unique<std::vector<Archiver>>();
    for (const ConfigBlock* block : BlocksOfKind("Archiver")) {
      Archiver a;
      a.name = block->name;
      a.upper_name = UpperText(TrimBlanks(block->name));
      for (const std::string& e : BlockValues(*block, "Extension")) {
        std::string ext = WithoutDot(e);
        if (ext.empty()) continue;
        if (a.extension.empty()) a.extension = ext;
        a.upper_extensions.push_back(UpperText(ext));
      }
      a.add = BlockValue(*block, "Add").value_or("");
      a.add_dir = BlockValue(*block, "AddDir").value_or("");
      a.extract = BlockValue(*block, "Extract").value_or("");
      a.extract_all = BlockValue(*block, "ExtractAll").value_or("");
      slot->push_back(std::move(a));
    }
  }
  return *slot;
}

const Archiver* FindByName(std::string_view name) {
  std::string upper = UpperText(TrimBlanks(name));
  if (upper.empty()) return nullptr;
  for (const Archiver& a : Table()) {
    if (a.upper_name == upper) return &a;
  }
  return nullptr;
}

const Archiver* FindByExtension(std::string_view extension) {
  std::string upper = UpperText(WithoutDot(std::string(extension)));
  if (upper.empty()) return nullptr;
  for (const Archiver& a : Table()) {
    for (const std::string& e : a.upper_extensions) {
      if (e == upper) return &a;
    }
  }
  return nullptr;
}

int32_t ForExtension() {
  const Archiver* a = FindByExtension(k::VarGet(kVarExtension));
  k::VarSet(kVarResult, a != nullptr ? a->name : "");
  return 0;
}

int32_t ExtensionOf() {
  const Archiver* a = FindByName(k::VarGet(kVarArchiver));
  k::VarSet(kVarExtension, a != nullptr ? a->extension : "");
  return 0;
}

int32_t Template(std::string Archiver::*field) {
  const Archiver* a = FindByName(k::VarGet(kVarArchiver));
  k::VarSet(kVarCommandLine, a != nullptr ? a->*field : "");
  return 0;
}

int32_t Defined() {
  k::VarSet(kVarCheck, FindByName(k::VarGet(kVarArchiver)) != nullptr ? "Yes" : "");
  return 0;
}

}  // namespace

int32_t ArchiverService(uint32_t code, uintptr_t /*data*/) {
  switch (code) {
    case kPresence:
      return kPresenceAnswer;
    case kForExtension:
      return ForExtension();
    case kExtensionOf:
      return ExtensionOf();
    case kExtractFile:
      return Template(&Archiver::extract);
    case kExtractAll:
      return Template(&Archiver::extract_all);
    case kAddFile:
      return Template(&Archiver::add);
    case kAddDirectory:
      return Template(&Archiver::add_dir);
    case kDefined:
      return Defined();
    default:
      return 0;
  }
}

void ArchiverServiceStop() {
  TableSlot().reset();
}

}  // namespace tv::kernel
