#include "routex/routex.h"

#include <string_view>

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
    result->missing = true;
    k::Log("routex.created", {path, name});
    return result;
  }
  LoadResult loaded = LoadDatabase(path, &result->tree, &result->loaded_from);
  switch (loaded.outcome) {
    case LoadResult::kLoaded:
      k::Log("routex.loaded", {path});
      break;
    case LoadResult::kOldBase:
      result->unreadable = true;
      k::Log("routex.old.base", {path});
      break;
    case LoadResult::kBadBase:
      result->unreadable = true;
      k::Log("routex.bad.base", {path, std::to_string(loaded.offset), loaded.reason});
      break;
    case LoadResult::kCantOpen:
      k::Log("error.cant.open", {path, IntText(loaded.status)});
      break;
  }
  result->loaded_seen.reserve(result->tree.size());
  for (NodeId id = 0; id < result->tree.size(); ++id)
    result->loaded_seen.push_back(result->tree.at(id).seen);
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
  db->collected = true;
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
  // Only what changed is written: a run that collected nothing (most commands start routex) leaves
  // the file as it found it, and never writes an old copy over what another run saved meanwhile.
  for (const auto& db : databases_)
    if (db->collected || db->missing) Save(*db);
  databases_.clear();
  by_block_.clear();
}

void Routex::Save(const PathDatabase& db) {
  // Runs that save the same database do it one after the other. Another run may have saved since
  // this one loaded (a scan while this run was going, or a run that created the file): what is on
  // disk then is read again, and this run's chains are added to it.
  DatabaseLock lock;
  if (int error = lock.Take(db.path); error != 0) {
    k::Log("error.cant.create", {db.path, IntText(error)});
    return;
  }
  const PathTree* out = &db.tree;
  PathTree merged(db.tree.at(kRoot).net, db.tree.at(kRoot).node);
  bool set_aside = false;
  FileIdentity now = IdentityOf(db.path);
  if (now.present && now == db.loaded_from) {
    set_aside = db.unreadable;
  } else if (now.present) {
    LoadResult disk = LoadDatabase(db.path, &merged);
    switch (disk.outcome) {
      case LoadResult::kLoaded:
        MergeCollected(db.tree, db.loaded_seen, &merged);
        out = &merged;
        break;
      case LoadResult::kCantOpen:
        // Not known to be unreadable: left as it is, and this run's chains are lost.
        k::Log("error.cant.open", {db.path, IntText(disk.status)});
        return;
      case LoadResult::kOldBase:
      case LoadResult::kBadBase:
        // Kept aside whole; the new file holds what this run loaded and collected.
        set_aside = true;
        break;
    }
  }
  SaveResult saved = SaveDatabase(db.path, *out, set_aside);
  if (!saved.ok) {
    k::Log("error.cant.create", {db.path, IntText(saved.status)});
    return;
  }
  if (!saved.kept_as.empty()) k::Log("routex.kept.old", {db.path, saved.kept_as});
  k::Log("routex.saved", {db.path});
}

}  // namespace tv::routex
