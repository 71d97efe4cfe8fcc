// Thin C++ wrappers over the kernel operations of kernel_api.h, for the framework, the plug-ins and
// the kernel's own modules. They convert between std::string and short strings and nothing more.
#ifndef TRELVANE_KERNEL_H_
#define TRELVANE_KERNEL_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/kernel_api.h"

namespace tv::k {

std::string VarGet(std::string_view name);
void VarSet(std::string_view name, std::string_view value);
bool VarGetBool(std::string_view name);
TvHandle VarGetPtr(std::string_view name);

std::string CfgGetString(std::string_view key);
int32_t CfgGetInt(std::string_view key);
bool CfgGetBool(std::string_view key);
void CfgGetList(std::string_view key, TvHandle list);
std::vector<std::string> CfgGetValues(std::string_view key);  // every value of a global key
TvHandle CfgFindArea(std::string_view tag);
TvHandle CfgFindBlock(std::string_view name);
std::string CfgBlockString(TvHandle block, std::string_view key);
void CfgBlockList(TvHandle block, std::string_view key, TvHandle list);
std::vector<std::string> CfgBlockValues(TvHandle block, std::string_view key);
bool CfgBlockBool(TvHandle block, std::string_view key);
bool CfgAreaBool(TvHandle block, std::string_view key);

// Item `index` (from 1) as text; nil items and bad indices give "".
std::string ListAt(TvHandle list, int32_t index);
bool ListIsNil(TvHandle list, int32_t index);
void ListAddText(TvHandle list, std::string_view text);
void ListInsertText(TvHandle list, std::string_view text, int32_t index);
std::vector<std::string> ListTexts(TvHandle list);  // nil items give ""

bool StrMatch(std::string_view text, std::string_view pattern);
int32_t SrvExecute(std::string_view service, uint32_t code, uintptr_t data);
void SrvRequire(std::string_view requesting, std::string_view required);

// One log message in section "Main" with its arguments (logBegin, logArg..., logMessage, logEnd).
void Log(std::string_view id, std::initializer_list<std::string_view> args = {});
void Log(std::string_view id, const std::vector<std::string>& args);

int32_t Execute(std::string_view command_line);
bool DirMake(std::string_view path);
bool DirClean(std::string_view path);
bool DirCheck(std::string_view path);
void ConWriteLn(std::string_view text);
void ConWrite(std::string_view text);

}  // namespace tv::k

#endif  // TRELVANE_KERNEL_H_
