#include "routex/path_collect.h"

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
  NodeId current = kRoot;
  for (size_t i = chain.size(); i-- > 0;) {
    current = tree.FindOrAddChild(current, chain[i].net, chain[i].node);
    PathNode& n = tree.at(current);
    if (n.seen < std::numeric_limits<int32_t>::max()) ++n.seen;
    n.lastSeen = when;
  }
}

}  // namespace tv::routex
