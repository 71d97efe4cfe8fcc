#include "routex/routex.h"

#include <string_view>

#include "routex/database.h"
#include "routex/dos_time.h"
#include "routex/tree_drawing.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/short_string.h"
#include "trelvane/text.h"

namespace tv::routex {

namespace {

// The three drawing messages go out as a lone logMessage, without logBegin/logEnd.
void LogBare(std::string_view id) {
  logMessage(ShortString("Main").pas(), ShortString(id).pas());
}

}  // namespace

void Routex::Start() {
  make_ = k::CfgGetBool("routex.Make");
  collect_ = k::CfgGetBool("routex.Collect");
  std::vector<std::string> patterns = k::CfgGetValues("routex.Groups");
  if (patterns.empty()) return;
  for (std::string& p : patterns) p = UpperText(TrimBlanks(p));
  TvHandle areas = cfgAreas();
  int32_t count = listCount(areas);
  for (int32_t i = 1; i <= count; ++i) {
    uint32_t block = 0;
    if (!ParsePointerText(k::ListAt(areas, i), &block) || block == 0) continue;
    std::string name = UpperText(TrimBlanks(k::CfgBlockString(block, "Name")));
    for (const std::string& p : patterns) {
      if (k::StrMatch(name, p)) {
        FindDatabase(block);
        break;
      }
    }
  }
  listFree(areas);
}

PathDatabase* Routex::FindDatabase(TvHandle block) {
  if (auto known = by_block_.find(block); known != by_block_.end()) return known->second;
  std::string path = TrimBlanks(k::CfgBlockString(block, "Routex.Database"));
  if (path.empty()) return nullptr;
  // File names are case-sensitive here: the upper-case form is only the identity, the file is
  // opened by the name as written.
  std::string key = UpperText(path);
  for (const auto& db : databases_) {
    if (db->key == key) return by_block_[block] = db.get();
  }
  std::string root = TrimBlanks(k::CfgBlockString(block, "Routex.Root"));
  std::string output = TrimBlanks(k::CfgBlockString(block, "Routex.Output"));
  std::string name = k::CfgBlockString(block, "Name");
  auto fail = [&name](std::string_view id) -> PathDatabase* {
    markError();
    k::Log(id, {name});
    return nullptr;
  };
  if (root.empty()) return fail("routex.wrong.root");
  if (output.empty()) return fail("routex.wrong.output");
  CharSet slash("/");
  int32_t net = TextInt(NthWord(1, root, slash));
  int32_t node = TextInt(NthWord(2, root, slash));
  current_net_ = net;
  if (net == 0 || node == 0) return fail("routex.wrong.root");

  auto db = std::make_unique<PathDatabase>(net, node);
  db->key = key;
  db->path = path;
  db->output = output;
  db->block = block;
  PathDatabase* result = db.get();
  databases_.push_back(std::move(db));
  by_block_[block] = result;

  if (!FilePresent(path)) {
    k::Log("routex.created", {path, name});
    return result;
  }
  LoadResult loaded = LoadDatabase(path, &result->tree);
  switch (loaded.outcome) {
    case LoadResult::kLoaded:
      k::Log("routex.loaded", {path});
      break;
    case LoadResult::kOldBase:
      result->keep_old = true;
      k::Log("routex.old.base", {path});
      break;
    case LoadResult::kBadBase:
      result->keep_old = true;
      k::Log("routex.bad.base", {path, std::to_string(loaded.offset), loaded.reason});
      break;
    case LoadResult::kCantOpen:
      result->keep_old = true;
      k::Log("error.cant.open", {path, IntText(loaded.status)});
      break;
  }
  return result;
}

void Routex::Collect(const MessageRecord& message) {
  if (!collect_ || message.text == 0) return;
  TvHandle block = k::CfgFindArea(FromPas(message.areaTag));
  if (block == 0) return;
  PathDatabase* db = FindDatabase(block);
  if (db == nullptr) return;
  chain_.clear();
  int32_t count = listCount(message.text);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* item = listAt(message.text, i);
    if (item == nullptr) continue;
    std::string_view line(reinterpret_cast<const char*>(item + 1), item[0]);
    if (IsPathLine(line)) ParsePathWords(line.substr(kPathKludge.size()), &current_net_, &chain_);
  }
  if (chain_.empty()) return;
  WalkChain(db->tree, chain_, PackFtnDate(FromPas(message.dateTime)));
  chain_.clear();
}

void Routex::Draw() {
  if (!make_) return;
  if (kernelInhibit()) {
    k::Log("routex.cannot.make");
    return;
  }
  LogBare("routex.making.1");
  for (const auto& db : databases_) {
    if (TrimBlanks(db->output).empty()) continue;
    int error = WriteDrawing(db->output, db->tree);
    if (error != 0) k::Log("error.cant.create", {db->output, IntText(error)});
    LogBare("routex.making.2");
  }
  LogBare("routex.making.3");
}

void Routex::Shutdown() {
  for (const auto& db : databases_) {
    SaveResult saved = SaveDatabase(db->path, db->tree, db->keep_old);
    if (!saved.ok) {
      k::Log("error.cant.create", {db->path, IntText(saved.status)});
      continue;
    }
    if (saved.kept_old) k::Log("routex.kept.old", {db->path, db->path + ".bad"});
    k::Log("routex.saved", {db->path});
  }
  databases_.clear();
  by_block_.clear();
}

}  // namespace tv::routex
