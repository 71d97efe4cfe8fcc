#include "routex/path_collect.h"

#include <algorithm>
#include <limits>

#include "trelvane/text.h"

namespace tv::routex {

bool IsPathLine(std::string_view line) {
  return line.substr(0, kPathKludge.size()) == kPathKludge;
}

void ParsePathWords(std::string_view words, int32_t* current_net, std::vector<PathHop>* chain) {
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    size_t start = i;
    while (i < words.size() && words[i] != ' ') ++i;
    if (i == start) break;
    std::string_view word = words.substr(start, i - start);
    size_t slash = word.find('/');
    int32_t node;
    if (slash == std::string_view::npos) {
      node = TextInt(word);
    } else {
      *current_net = TextInt(word.substr(0, slash));
      node = TextInt(word.substr(slash + 1));
    }
    chain->push_back(PathHop{*current_net, node});
  }
}

void WalkChain(PathTree& tree, const std::vector<PathHop>& chain, uint32_t when) {
  // A batch of hops at a time: the table slots of all of them are requested from memory first
  // (their places follow from the path hashes alone), then the lookups run - each needs the node
  // found before it - and only then are the nodes counted and dated. So the cache misses of a
  // chain overlap instead of adding up.
  constexpr size_t kBatch = 16;
  uint32_t hash[kBatch];
  NodeId found[kBatch];
  NodeId current = kRoot;
  uint32_t current_hash = tree.at(kRoot).path_hash;
  size_t i = chain.size();
  while (i > 0) {
    size_t batch = std::min(i, kBatch);
    for (size_t b = 0; b < batch; ++b) {
      const PathHop& hop = chain[i - 1 - b];
      current_hash = PathTree::ChildHash(current_hash, hop.net, hop.node);
      hash[b] = current_hash;
      tree.PrefetchSlot(current_hash);
    }
    for (size_t b = 0; b < batch; ++b) {
      const PathHop& hop = chain[i - 1 - b];
      current = tree.FindOrAddChild(current, hash[b], hop.net, hop.node);
      tree.PrefetchNode(current);
      found[b] = current;
    }
    for (size_t b = 0; b < batch; ++b) {
      PathNode& n = tree.at(found[b]);
      if (n.seen < std::numeric_limits<int32_t>::max()) ++n.seen;
      n.lastSeen = when;
    }
    i -= batch;
  }
}

}  // namespace tv::routex
