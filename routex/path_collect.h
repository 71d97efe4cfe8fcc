// Collecting PATH chains: reading the systems of a message's ^APATH: lines and walking the chain
// into a PathTree.
#ifndef TRELVANE_ROUTEX_PATH_COLLECT_H_
#define TRELVANE_ROUTEX_PATH_COLLECT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "routex/path_tree.h"

namespace tv::routex {

struct PathHop {
  int32_t net;
  int32_t node;
};

inline constexpr std::string_view kPathKludge = "\x01PATH: ";

// True when the line starts with byte 1 followed by "PATH: ".
bool IsPathLine(std::string_view line);

// Appends to `chain` one hop per blank-separated word of `words` (a PATH line without its kludge).
// A word "net/node" sets *current_net; a bare "node" keeps it. Numbers are read with TextInt, so a
// word that is not a number counts as 0.
void ParsePathWords(std::string_view words, int32_t* current_net, std::vector<PathHop>* chain);

// Walks `chain` from its last hop to its first, starting at the root: each hop is found among the
// current node's children or appended, gets one more seen (held at the largest 32-bit value) and
// lastSeen = `when`, and becomes the current node. So the last system of the chain hangs under the
// root and the originating system is the deepest node.
void WalkChain(PathTree& tree, const std::vector<PathHop>& chain, uint32_t when);

// Adds to `into` what was collected into `tree` after it held `loaded` nodes whose seen counts were
// `loaded_seen` (by node id): every node counted since then, found or made at the same place of
// `into`, gets the chains added since (held at the largest 32-bit value) and the newer lastSeen.
// So two runs that loaded the same file and collected apart both keep their chains.
void MergeCollected(const PathTree& tree, const std::vector<int32_t>& loaded_seen, PathTree* into);

}  // namespace tv::routex

#endif  // TRELVANE_ROUTEX_PATH_COLLECT_H_
