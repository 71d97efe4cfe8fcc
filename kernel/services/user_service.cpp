// The USER service: requests arrive as codes with their inputs in "User." variables (the client is
// framework/src/user_client.cpp); answers go back into variables or the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "kernel/config.h"
#include "kernel/handle_table.h"
#include "kernel/services/builtin_services.h"
#include "kernel/services/crc32.h"
#include "kernel/services/macro_set.h"
#include "kernel/services/msgid_serial.h"
#include "kernel/services/services_state.h"
#include "kernel/services/user_text.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::kernel {
namespace {

using namespace tv::user;  // request codes and variable names

struct UserState {
  std::map<TvHandle, std::unique_ptr<MacroSet>> macro_sets;
  std::unique_ptr<MsgIdSerials> serials;
  bool serial_error_logged = false;
  uint64_t unique_counter = 0;
};

std::unique_ptr<UserState>& StateSlot() {
  static auto* slot = new std::unique_ptr<UserState>();
  return *slot;
}

UserState& State() {
  auto& slot = StateSlot();
  if (!slot) {
    slot = std::make_unique<UserState>();
    // Start the unique-name counter somewhere different in every run, so that a run does not
    // walk through the names an earlier run already took.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    slot->unique_counter = static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(::getpid()) << 20) ^
                           static_cast<uint64_t>(std::time(nullptr));
  }
  return *slot;
}

MacroSet* SetFromVariable() {
  TvHandle handle = k::VarGetPtr(kVarMacros);
  if (handle == 0) return nullptr;
  return static_cast<MacroSet*>(HandleLookup(handle, HandleKind::kMacroSet));
}

int32_t FileCrc() {
  std::string name = k::VarGet(kVarFilename);
  int error = 0;
  uint32_t crc = Crc32OfFile(name, &error);
  k::VarSet(kVarCrcError, IntText(error));
  if (error != 0) k::Log("user.crc.failed", {name, std::strerror(error)});
  return static_cast<int32_t>(crc);
}

int32_t MacrosNew() {
  auto set = std::make_unique<MacroSet>();
  TvHandle handle = HandleAdd(HandleKind::kMacroSet, set.get());
  State().macro_sets[handle] = std::move(set);
  return static_cast<int32_t>(handle);
}

int32_t MacroAdd() {
  if (MacroSet* set = SetFromVariable())
    set->Add(k::VarGet(kVarMacrosId), k::VarGet(kVarMacrosData));
  return 0;
}

int32_t MacroRemove() {
  if (MacroSet* set = SetFromVariable()) set->Remove(k::VarGet(kVarMacrosId));
  return 0;
}

// A macro whose text would come from a routine at an address taken from a variable: no code is
// ever called through such an address.
int32_t MacroAddRoutine() {
  k::Log("user.macro.routine.refused", {k::VarGet(kVarMacrosId), k::VarGet(kVarMacrosFunc)});
  return 0;
}

int32_t MacrosExpand() {
  MacroSet* set = SetFromVariable();
  std::string line = k::VarGet(kVarMacrosString);
  if (set == nullptr) {
    k::VarSet(kVarMacrosEmptyline, "No");
    return 0;
  }
  MacroSet::Expansion e = set->Expand(line);
  k::VarSet(kVarMacrosString, e.line);
  k::VarSet(kVarMacrosEmptyline, e.empty_line ? "Yes" : "No");
  return 0;
}

int32_t MacrosFree() {
  TvHandle handle = k::VarGetPtr(kVarMacros);
  if (handle == 0 || HandleLookup(handle, HandleKind::kMacroSet) == nullptr) return 0;
  HandleRemove(handle);
  State().macro_sets.erase(handle);
  return 0;
}

int32_t Unique() {
  UserState& s = State();
  k::VarSet(kVarUnique, FillUniqueTemplate(k::VarGet(kVarUnique), ++s.unique_counter));
  return 0;
}

int32_t MsgId() {
  UserState& s = State();
  if (!s.serials) s.serials = std::make_unique<MsgIdSerials>(StateDirectory());
  uint32_t serial = 0;
  int error = 0;
  if (!s.serials->Next(&serial, &error) && !s.serial_error_logged) {
    s.serial_error_logged = true;
    k::Log("user.msgid.state", {StateDirectory(), std::strerror(error)});
  }
  k::VarSet(kVarMsgId, MsgIdSerials::Format(serial));
  return 0;
}

int32_t InvLine() {
  k::VarSet(kVarInvLine, InvalidateLine(k::VarGet(kVarInvLine)));
  return 0;
}

int32_t To83() {
  k::VarSet(kVar83, Name83(k::VarGet(kVar83)));
  return 0;
}

int32_t CountedName() {
  std::string counter = IntText(TextInt(k::VarGet(kVarCounter)));
  k::VarSet(kVarFName, CountedFileName(k::VarGet(kVarFName), counter));
  return 0;
}

int32_t SafeName() {
  k::VarSet(kVarFName, SafeFileName(k::VarGet(kVarFName)));
  return 0;
}

// Raises a flag: an empty semaphore file named by "User.Flag" in the Flags.Dir folder. The name
// must be a plain file name so that a flag never lands outside that folder.
int32_t Flag() {
  std::string name = k::VarGet(kVarFlag);
  if (name.empty()) return 0;  // no flag asked for
  if (!IsPlainFileName(name)) {
    k::Log("user.flag.refused", {name});
    return 0;
  }
  std::string dir = KernelKey("Flags.Dir");  // resolved against the configuration folder
  if (dir.empty()) {
    k::Log("user.flag.nodir", {name});
    return 0;
  }
  k::DirMake(dir);
  std::string path = dir + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    k::Log("user.flag.failed", {path, std::strerror(errno)});
    return 0;
  }
  ::close(fd);
  return 1;
}

int32_t Subject() {
  k::VarSet(kVarSubj, CleanSubject(k::VarGet(kVarSubj)));
  return 0;
}

struct Request {
  uint32_t code;
  int32_t (*run)();
};

constexpr Request kRequests[] = {
    {kPresence, [] { return static_cast<int32_t>(kPresence); }},
    {kFileCrc, FileCrc},
    {kMacrosNew, MacrosNew},
    {kMacroAdd, MacroAdd},
    {kMacroAddRoutine, MacroAddRoutine},
    {kMacroRemove, MacroRemove},
    {kMacrosExpand, MacrosExpand},
    {kMacroDelete, MacroRemove},
    {kMacrosFree, MacrosFree},
    {kUnique, Unique},
    {kMsgId, MsgId},
    {kInvLine, InvLine},
    {k83, To83},
    {kCountedName, CountedName},
    {kSafeName, SafeName},
    {k83Alt, To83},
    {kFlag, Flag},
    {kSubj, Subject},
};

}  // namespace

int32_t UserService(uint32_t code, uintptr_t /*data*/) {
  for (const Request& r : kRequests) {
    if (r.code == code) return r.run();
  }
  return 0;
}

void UserServiceStop() {
  auto& slot = StateSlot();
  if (!slot) return;
  for (auto& [handle, set] : slot->macro_sets) HandleRemove(handle);
  if (slot->serials) slot->serials->Close();
  slot.reset();
}

}  // namespace tv::kernel
