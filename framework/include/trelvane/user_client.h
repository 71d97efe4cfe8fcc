// Client of the USER service: one small function per request. Inputs go into kernel variables in
// the documented order, the code is sent with srvExecute, the answer is read right after.
#ifndef TRELVANE_USER_CLIENT_H_
#define TRELVANE_USER_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trelvane/kernel_api.h"

namespace tv::user {

inline constexpr char kService[] = "USER";

enum Code : uint32_t {
  kPresence = 0x5000,
  kFileCrc = 0x5001,
  kMacrosNew = 0x5010,
  kMacroAdd = 0x5011,
  kMacroAddRoutine = 0x5012,
  kMacroRemove = 0x5013,
  kMacrosExpand = 0x5014,
  kMacroDelete = 0x501E,  // removes a macro as kMacroRemove does
  kMacrosFree = 0x501F,
  kUnique = 0x5020,
  kMsgId = 0x5021,
  kInvLine = 0x5022,
  k83 = 0x5023,
  kCountedName = 0x5024,  // "User.FName" made safe, with "User.Counter" before its extension
  kSafeName = 0x5025,     // "User.FName" made a safe file name
  k83Alt = 0x5026,
  kFlag = 0x5027,
  kSubj = 0x5028,
};

// Variable names of the protocol.
inline constexpr char kVarFilename[] = "User.Filename";
inline constexpr char kVarCrcError[] = "User.Crc32.Error";
inline constexpr char kVarMacros[] = "User.Macros";
inline constexpr char kVarMacrosId[] = "User.Macros.ID";
inline constexpr char kVarMacrosData[] = "User.Macros.Data";
inline constexpr char kVarMacrosFunc[] = "User.Macros.Func";
inline constexpr char kVarMacrosString[] = "User.Macros.String";
inline constexpr char kVarMacrosEmptyline[] = "User.Macros.Emptyline";
inline constexpr char kVarUnique[] = "User.Unique";
inline constexpr char kVarMsgId[] = "User.MSGiD";
inline constexpr char kVarInvLine[] = "User.InvLine";
inline constexpr char kVar83[] = "User.83";
inline constexpr char kVarFName[] = "User.FName";
inline constexpr char kVarCounter[] = "User.Counter";
inline constexpr char kVarFlag[] = "User.Flag";
inline constexpr char kVarSubj[] = "User.Subj";

bool UserPresent();
uint32_t UserFileCrc(std::string_view file_name);
bool UserCrcFailed();  // "User.Crc32.Error" read as a number is not 0; no send
TvHandle UserMacrosNew();
void UserMacroAdd(TvHandle set, std::string_view id, std::string_view data);
std::string UserMacrosExpand(TvHandle set, std::string_view line);
bool UserMacrosEmptyLine(TvHandle set);  // no send: the value the last expansion left
void UserMacrosFree(TvHandle set);
std::string UserUnique(std::string_view name_template);
std::string UserMsgId();
std::string UserInvLine(std::string_view line);
std::string User83(std::string_view name);
void UserFlag(std::string_view flag);

}  // namespace tv::user

#endif  // TRELVANE_USER_CLIENT_H_
