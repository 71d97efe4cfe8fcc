// The routex service: its configuration, its path databases and the two activities between
// start-up and shut-down (collecting PATH chains, drawing the trees). One Routex object lives from
// code 1 to code 2, owned by the SERVICE module.
#ifndef TRELVANE_ROUTEX_ROUTEX_H_
#define TRELVANE_ROUTEX_ROUTEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "routex/database.h"
#include "routex/path_collect.h"
#include "routex/path_tree.h"
#include "trelvane/kernel_api.h"

namespace tv::routex {

// One tree with its files. Several area blocks naming the same database file share one.
struct PathDatabase {
  PathDatabase(int32_t root_net, int32_t root_node) : tree(root_net, root_node) {}

  std::string key;     // Routex.Database trimmed and upper-cased: the identity
  std::string path;    // Routex.Database trimmed, as written: the file that is opened
  std::string output;  // Routex.Output trimmed: the drawing
  TvHandle block = 0;  // the area block it was first made from
  PathTree tree;
  // What was on disk at the load: the file read (not present when there was none or it could not
  // be opened), whether there was none at all, and whether it could not be read as a database.
  FileIdentity loaded_from;
  bool missing = false;
  bool unreadable = false;
  // The seen count of every node the load made, by id (nodes added since have larger ids): what
  // this run collected is the difference, merged into a file another run saved meanwhile.
  std::vector<int32_t> loaded_seen;
  bool collected = false;  // a chain was walked into the tree since the load
};

class Routex {
 public:
  // Start-up: reads the switches and loads the databases of the area blocks whose names match a
  // routex.Groups pattern.
  void Start();
  // Shut-down: saves every database that changed, in order of creation.
  void Shutdown();
  // Code 0x1003: adds the PATH chain of the message to its area's tree.
  void Collect(const MessageRecord& message);
  // Code 256: draws every tree into its output file.
  void Draw();

  // The database of an area block, made (and loaded) on first use; null when the block names
  // none or names it wrongly (the error is logged every time).
  PathDatabase* FindDatabase(TvHandle block);

  const std::vector<std::unique_ptr<PathDatabase>>& databases() const { return databases_; }

 private:
  bool make_ = false;
  bool collect_ = false;
  // The net of the last net/node read - from a PATH word or a root address - carried over to
  // PATH words that give only a node.
  int32_t current_net_ = 0;
  std::vector<std::unique_ptr<PathDatabase>> databases_;
  // The database of each area block already asked for (the configuration does not change during
  // a run).
  std::unordered_map<TvHandle, PathDatabase*> by_block_;
  std::vector<PathHop> chain_;  // scratch: the chain of one message

  void Save(const PathDatabase& db);
};

}  // namespace tv::routex

#endif  // TRELVANE_ROUTEX_ROUTEX_H_
