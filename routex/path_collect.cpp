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

void MergeCollected(const PathTree& tree, const std::vector<int32_t>& loaded_seen, PathTree* into) {
  // A chain counts every node it passes, so a node untouched since the load has no touched node
  // below it: its subtree is passed over whole.
  auto added = [&](NodeId id) -> int64_t {
    int64_t before = id < loaded_seen.size() ? loaded_seen[id] : 0;
    return int64_t{tree.at(id).seen} - before;
  };
  auto touched = [&](NodeId id) { return id >= loaded_seen.size() || added(id) != 0; };
  struct Step {
    NodeId ours;
    NodeId theirs;
  };
  std::vector<Step> stack;
  std::vector<NodeId> kids;
  // Children go on the stack in reverse, so that new ones are added in our order.
  auto push_children = [&](NodeId ours, NodeId theirs) {
    kids.clear();
    for (NodeId c = tree.at(ours).first_child; c != kNoNode; c = tree.at(c).next_sibling)
      if (touched(c)) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, theirs});
  };
  push_children(kRoot, kRoot);
  while (!stack.empty()) {
    Step s = stack.back();
    stack.pop_back();
    const PathNode& n = tree.at(s.ours);
    NodeId at = into->FindOrAddChild(s.theirs, n.net, n.node);
    PathNode& m = into->at(at);
    int64_t seen = int64_t{m.seen} + std::max<int64_t>(added(s.ours), 0);
    m.seen = static_cast<int32_t>(std::min<int64_t>(seen, std::numeric_limits<int32_t>::max()));
    m.lastSeen = std::max(m.lastSeen, n.lastSeen);
    push_children(s.ours, at);
  }
}

}  // namespace tv::routex
