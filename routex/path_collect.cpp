#include "routex/path_collect.h"

#include <iterator>
#include <limits>

#include "trelvane/text.h"

namespace tv::routex {

bool IsPathLine(std::string_view line) { return line.substr(0, kPathKludge.size()) == kPathKludge; }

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
  // First find (or make) every node of the chain - each lookup needs the one before it - and only
  // then count and date them: the nodes' cache misses then overlap instead of adding up.
  NodeId found[16];
  size_t i = chain.size();
  NodeId current = kRoot;
  while (i > 0) {
    size_t batch = 0;
    for (; i > 0 && batch < std::size(found); ++batch) {
      --i;
      current = tree.FindOrAddChild(current, chain[i].net, chain[i].node);
      tree.Prefetch(current);
      found[batch] = current;
    }
    for (size_t b = 0; b < batch; ++b) {
      PathNode& n = tree.at(found[b]);
      if (n.seen < std::numeric_limits<int32_t>::max()) ++n.seen;
      n.lastSeen = when;
    }
  }
}

}  // namespace tv::routex
