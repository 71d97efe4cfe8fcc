/*
 * Wraps the kernel's calls, which take texts as ShortString, in functions over std::string_view
 * and std::string. Each text argument becomes a ShortString temporary that lives until the end of
 * the whole call, and a result text is written into a ShortString through out() and copied back
 * with str(). Integer results used as flags become bool by comparing with 0. The list helpers make
 * a kernel list, let the kernel fill it, copy its texts into a vector and free it.
 */
#include "trelvane/kernel.h"

#include "trelvane/short_string.h"

namespace tv::k {

std::string VarGet(std::string_view name) {
  // The kernel writes into out's buffer; str() copies that into the returned std::string.
  ShortString out;
  varGet(ShortString(name).pas(), out.out());
  return out.str();
}

void VarSet(std::string_view name, std::string_view value) {
  varSet(ShortString(name).pas(), ShortString(value).pas());
}

bool VarGetBool(std::string_view name) {
  return varGetBool(ShortString(name).pas()) != 0;
}
TvHandle VarGetPtr(std::string_view name) {
  return varGetPtr(ShortString(name).pas());
}

std::string CfgGetString(std::string_view key) {
  ShortString out;
  cfgGetString(ShortString(key).pas(), out.out());
  return out.str();
}

int32_t CfgGetInt(std::string_view key) {
  return cfgGetInt(ShortString(key).pas());
}
bool CfgGetBool(std::string_view key) {
  return cfgGetBool(ShortString(key).pas()) != 0;
}
void CfgGetList(std::string_view key, TvHandle list) {
  cfgGetList(ShortString(key).pas(), list);
}

std::vector<std::string> CfgGetValues(std::string_view key) {
  TvHandle list = listCreate();
  CfgGetList(key, list);
  // The texts are copied before listFree, so the returned vector holds none of the list's memory.
  std::vector<std::string> values = ListTexts(list);
  listFree(list);
  return values;
}

TvHandle CfgFindArea(std::string_view tag) {
  return cfgFindArea(ShortString(tag).pas());
}
TvHandle CfgFindBlock(std::string_view name) {
  return cfgFindBlock(ShortString(name).pas());
}

std::string CfgBlockString(TvHandle block, std::string_view key) {
  ShortString out;
  cfgBlockString(block, ShortString(key).pas(), out.out());
  return out.str();
}

void CfgBlockList(TvHandle block, std::string_view key, TvHandle list) {
  cfgBlockList(block, ShortString(key).pas(), list);
}

std::vector<std::string> CfgBlockValues(TvHandle block, std::string_view key) {
  TvHandle list = listCreate();
  CfgBlockList(block, key, list);
  std::vector<std::string> values = ListTexts(list);
  listFree(list);
  return values;
}

bool CfgBlockBool(TvHandle block, std::string_view key) {
  return cfgBlockBool(block, ShortString(key).pas()) != 0;
}

bool CfgAreaBool(TvHandle block, std::string_view key) {
  return cfgAreaBool(block, ShortString(key).pas()) != 0;
}

std::string ListAt(TvHandle list, int32_t index) {
  return FromPas(listAt(list, index));
}
bool ListIsNil(TvHandle list, int32_t index) {
  // Tells whether the entry itself is nullptr, without converting it to text.
  return listAt(list, index) == nullptr;
}

void ListAddText(TvHandle list, std::string_view text) {
  // The list gets the string strNew returns, not the ShortString, which ends with this statement.
  listAdd(list, strNew(ShortString(text).pas()));
}

void ListInsertText(TvHandle list, std::string_view text, int32_t index) {
  listInsert(list, strNew(ShortString(text).pas()), index);
}

std::vector<std::string> ListTexts(TvHandle list) {
  std::vector<std::string> texts;
  int32_t n = listCount(list);
  // A count of 0 or less reserves nothing and skips the loop; kernel positions run from 1 to n.
  texts.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int32_t i = 1; i <= n; ++i) texts.push_back(FromPas(listAt(list, i)));
  return texts;
}

bool StrMatch(std::string_view text, std::string_view pattern) {
  return strMatch(ShortString(text).pas(), ShortString(pattern).pas()) != 0;
}

int32_t SrvExecute(std::string_view service, uint32_t code, uintptr_t data) {
  return srvExecute(ShortString(service).pas(), code, data);
}

void SrvRequire(std::string_view requesting, std::string_view required) {
  srvRequire(ShortString(requesting).pas(), ShortString(required).pas());
}

void Log(std::string_view id, std::initializer_list<std::string_view> args) {
  // With no arguments the message goes out alone; otherwise each argument goes through logArg
  // between logBegin and logEnd, before logMessage. Every message is logged under "Main".
  if (args.size() == 0) {
    logMessage(ShortString("Main").pas(), ShortString(id).pas());
    return;
  }
  logBegin();
  for (std::string_view a : args) logArg(ShortString(a).pas());
  logMessage(ShortString("Main").pas(), ShortString(id).pas());
  logEnd();
}

// Unlike the list form, this one brackets the message with logBegin and logEnd even when the
// vector is empty.
void Log(std::string_view id, const std::vector<std::string>& args) {
  logBegin();
  for (const std::string& a : args) logArg(ShortString(a).pas());
  logMessage(ShortString("Main").pas(), ShortString(id).pas());
  logEnd();
}

int32_t Execute(std::string_view command_line) {
  return execute(ShortString(command_line).pas());
}
bool DirMake(std::string_view path) {
  return dirMake(ShortString(path).pas()) != 0;
}
bool DirClean(std::string_view path) {
  return dirClean(ShortString(path).pas()) != 0;
}
bool DirCheck(std::string_view path) {
  return dirCheck(ShortString(path).pas()) != 0;
}
void ConWriteLn(std::string_view text) {
  conWriteLn(ShortString(text).pas());
}
void ConWrite(std::string_view text) {
  conWrite(ShortString(text).pas());
}

}  // namespace tv::k
