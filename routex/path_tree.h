// PathTree: the tree of systems through which echomail reached the node, for one path database.
//
// Nodes live in one array and are linked as first child / next sibling, so a tree of a million
// systems costs 36 bytes a node plus the lookup table, and never one heap block per node.
// Children keep their order (the order of creation, or the order the last drawing sorted them in),
// which is the order the database file stores them in. A child is found by (net, node) through one
// open-addressing table keyed by (parent, net, node): constant time however many children a node
// has. A node's place in that table follows from a hash of its path from the root, so the slots
// of a whole PATH chain can be fetched from memory at once, before the first lookup finishes.
//
// A child always gets a larger id than its parent.
#ifndef TRELVANE_ROUTEX_PATH_TREE_H_
#define TRELVANE_ROUTEX_PATH_TREE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::routex {

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;
inline constexpr NodeId kRoot = 0;

struct PathNode {
  int32_t net = 0;
  int32_t node = 0;
  int32_t seen = 0;       // collected PATH chains that passed here
  uint32_t lastSeen = 0;  // DOS packed date and time of the newest of them
  NodeId parent = kNoNode;
  NodeId first_child = kNoNode;
  NodeId last_child = kNoNode;
  NodeId next_sibling = kNoNode;
  uint32_t path_hash = 0;  // ChildHash of the parent's path_hash, net and node
};

class PathTree {
 public:
  // A tree holding only the root (net, node) with seen 0 and lastSeen 0.
  PathTree(int32_t root_net, int32_t root_node);

  // Drops every node but the root and gives the root (net, node), seen 0, lastSeen 0.
  void Reset(int32_t root_net, int32_t root_node);

  // Makes room for `nodes` nodes in all, so that a load does not grow the arrays step by step.
  // Callers bound it by what they can actually read (a file's size).
  void Reserve(size_t nodes);

  // The child of `parent` that is the system (net, node), or kNoNode.
  NodeId FindChild(NodeId parent, int32_t net, int32_t node) const;
  // Appends a new child (seen 0, lastSeen 0) at the end of parent's children; no lookup first,
  // so a damaged file may give a node two equal children (FindChild answers the older one).
  NodeId AppendChild(NodeId parent, int32_t net, int32_t node);
  // FindChild, else AppendChild.
  NodeId FindOrAddChild(NodeId parent, int32_t net, int32_t node);

  // The same for callers that walk a chain and know the child's hash (ChildHash) already.
  static uint32_t ChildHash(uint32_t parent_hash, int32_t net, int32_t node);
  NodeId FindOrAddChild(NodeId parent, uint32_t hash, int32_t net, int32_t node);
  // Asks the processor to start fetching the table slot of a hash, or a node about to change.
  void PrefetchSlot(uint32_t hash) const {
    __builtin_prefetch(&index_[hash & (index_.size() - 1)]);
  }
  void PrefetchNode(NodeId id) const { __builtin_prefetch(&nodes_[id], 1); }

  // Puts the children of `parent` in ascending order of net, then node (equal ones keep their
  // order).
  void SortChildren(NodeId parent);
  size_t ChildCount(NodeId parent) const;

  const PathNode& at(NodeId id) const { return nodes_[id]; }
  PathNode& at(NodeId id) { return nodes_[id]; }
  size_t size() const { return nodes_.size(); }
  // Bytes held by the tree's arrays (capacity, not size).
  size_t MemoryBytes() const;

 private:
  NodeId Find(NodeId parent, uint32_t hash, int32_t net, int32_t node) const;
  NodeId Append(NodeId parent, uint32_t hash, int32_t net, int32_t node);
  void IndexNode(NodeId id);
  void GrowIndex();
  void GrowIndexTo(size_t slots);  // a power of two

  std::vector<PathNode> nodes_;
  // Open addressing, linear probing, never more than half full. A slot carries the whole key, so
  // a probe never has to visit the node itself. The root is not indexed (it has no parent).
  struct IndexSlot {
    int32_t net;
    int32_t node;
    NodeId parent;
    uint32_t id_plus_one;  // 0: empty
  };
  std::vector<IndexSlot> index_;
  size_t indexed_ = 0;
  std::vector<NodeId> scratch_;  // SortChildren's work array, kept to avoid reallocation
};

}  // namespace tv::routex

#endif  // TRELVANE_ROUTEX_PATH_TREE_H_
