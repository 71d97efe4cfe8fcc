/*
 * Client calls to the user service work through kernel variables. Each call writes its arguments
 * into named variables and sends one code to kService with a zero argument. The answer comes back
 * as the call's return value or is read back from a variable. Several calls share variables such
 * as kVarMacros, so a result must be read right after its own Send.
 */
#include "trelvane/user_client.h"

#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::user {
namespace {

int32_t Send(Code code) {
  return k::SrvExecute(kService, code, 0);
}

}  // namespace

bool UserPresent() {
  // The service counts as present only when it echoes the presence code back.
  return Send(kPresence) == static_cast<int32_t>(kPresence);
}

uint32_t UserFileCrc(std::string_view file_name) {
  k::VarSet(kVarFilename, file_name);
  // The CRC arrives as the signed return value and is reinterpreted as unsigned.
  return static_cast<uint32_t>(Send(kFileCrc));
}

bool UserCrcFailed() {
  // Any text that does not parse as a nonzero number counts as no failure.
  return TextInt(k::VarGet(kVarCrcError)) != 0;
}

TvHandle UserMacrosNew() {
  return static_cast<TvHandle>(Send(kMacrosNew));
}

void UserMacroAdd(TvHandle set, std::string_view id, std::string_view data) {
  // The set handle travels as pointer text, low word first, then high word after the colon.
  k::VarSet(kVarMacros, PointerText(set));
  k::VarSet(kVarMacrosId, id);
  k::VarSet(kVarMacrosData, data);
  Send(kMacroAdd);
}

std::string UserMacrosExpand(TvHandle set, std::string_view line) {
  k::VarSet(kVarMacros, PointerText(set));
  k::VarSet(kVarMacrosString, line);
  Send(kMacrosExpand);
  // The expanded line is read back from the same variable that carried the input.
  return k::VarGet(kVarMacrosString);
}

bool UserMacrosEmptyLine(TvHandle /*set*/) {
  // Only the shared variable is read; the set argument is not used.
  return k::VarGetBool(kVarMacrosEmptyline);
}

void UserMacrosFree(TvHandle set) {
  k::VarSet(kVarMacros, PointerText(set));
  Send(kMacrosFree);
}

std::string UserUnique(std::string_view name_template) {
  k::VarSet(kVarUnique, name_template);
  Send(kUnique);
  return k::VarGet(kVarUnique);
}

std::string UserMsgId() {
  Send(kMsgId);
  return k::VarGet(kVarMsgId);
}

std::string UserInvLine(std::string_view line) {
  k::VarSet(kVarInvLine, line);
  Send(kInvLine);
  return k::VarGet(kVarInvLine);
}

std::string User83(std::string_view name) {
  k::VarSet(kVar83, name);
  Send(k83);
  return k::VarGet(kVar83);
}

void UserFlag(std::string_view flag) {
  k::VarSet(kVarFlag, flag);
  Send(kFlag);
}

}  // namespace tv::user
