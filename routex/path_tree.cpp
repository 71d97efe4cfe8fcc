/*
 * Keeps nodes in one array and finds children through index_. Append adds a node, links it after
 * its parent's last child and enters it in index_ at a slot taken from its path_hash. Find probes
 * linearly from that slot until an empty one, so IndexNode keeps the table at most half full and
 * GrowIndexTo rebuilds it at a larger size. SortChildren only relinks siblings, so the index stays
 * valid.
 */
#include "routex/path_tree.h"

#include <algorithm>

namespace tv::routex {

namespace {

// Slot positions are taken as hash & (size - 1), which needs a power of two.
constexpr size_t kInitialIndexSize = 16;  // a power of two
constexpr uint32_t kRootHash = 0x52545821u;

uint64_t Mix(uint64_t x) {
  // splitmix64 finaliser: spreads consecutive nets and nodes over the whole table.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

}  // namespace

PathTree::PathTree(int32_t root_net, int32_t root_node) {
  Reset(root_net, root_node);
}

void PathTree::Reset(int32_t root_net, int32_t root_node) {
  nodes_.clear();
  nodes_.shrink_to_fit();
  PathNode root;
  root.net = root_net;
  root.node = root_node;
  root.path_hash = kRootHash;
  nodes_.push_back(root);
  index_.assign(kInitialIndexSize, IndexSlot{});
  index_.shrink_to_fit();
  indexed_ = 0;
}

void PathTree::Reserve(size_t nodes) {
  nodes_.reserve(nodes);
  size_t slots = index_.size();
  while (slots < nodes * 2) slots *= 2;
  if (slots > index_.size()) GrowIndexTo(slots);
}

uint32_t PathTree::ChildHash(uint32_t parent_hash, int32_t net, int32_t node) {
  // Net goes in the high half and node in the low half, so 1/2 and 2/1 differ. Mixing in the
  // parent's hash gives the same system a different slot under each path.
  uint64_t key = (uint64_t{static_cast<uint32_t>(net)} << 32) | static_cast<uint32_t>(node);
  return static_cast<uint32_t>(Mix(key ^ (uint64_t{parent_hash} * 0x9E3779B97F4A7C15ull)));
}

NodeId PathTree::Find(NodeId parent, uint32_t hash, int32_t net, int32_t node) const {
  size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const IndexSlot& slot = index_[i];
    // An empty slot ends the search: slots are never emptied except by a rebuild, so a matching
    // entry would lie before it.
    if (slot.id_plus_one == 0) return kNoNode;
    if (slot.parent == parent && slot.net == net && slot.node == node) return slot.id_plus_one - 1;
  }
}

NodeId PathTree::FindChild(NodeId parent, int32_t net, int32_t node) const {
  return Find(parent, ChildHash(nodes_[parent].path_hash, net, node), net, node);
}

void PathTree::IndexNode(NodeId id) {
  // Grows before inserting, so that with the new node at most half the slots are used. With 16
  // slots, the ninth node doubles the table to 32.
  if ((indexed_ + 1) * 2 > index_.size()) GrowIndex();
  const PathNode& n = nodes_[id];
  size_t mask = index_.size() - 1;
  size_t i = n.path_hash & mask;
  while (index_[i].id_plus_one != 0) i = (i + 1) & mask;
  index_[i] = IndexSlot{n.net, n.node, n.parent, id + 1};
  ++indexed_;
}

void PathTree::GrowIndex() {
  GrowIndexTo(index_.size() * 2);
}

void PathTree::GrowIndexTo(size_t slots) {
  index_.assign(slots, IndexSlot{});
  size_t mask = index_.size() - 1;
  // Re-inserting in node order keeps the older of two equal children first in its probe run.
  for (NodeId id = 1; id < nodes_.size(); ++id) {
    const PathNode& n = nodes_[id];
    size_t i = n.path_hash & mask;
    while (index_[i].id_plus_one != 0) i = (i + 1) & mask;
    index_[i] = IndexSlot{n.net, n.node, n.parent, id + 1};
  }
}

NodeId PathTree::Append(NodeId parent, uint32_t hash, int32_t net, int32_t node) {
  NodeId id = static_cast<NodeId>(nodes_.size());
  PathNode n;
  n.net = net;
  n.node = node;
  n.parent = parent;
  n.path_hash = hash;
  nodes_.push_back(n);
  PathNode& p = nodes_[parent];
  if (p.last_child == kNoNode) {
    p.first_child = id;
  } else {
    nodes_[p.last_child].next_sibling = id;
  }
  p.last_child = id;
  IndexNode(id);
  return id;
}

NodeId PathTree::AppendChild(NodeId parent, int32_t net, int32_t node) {
  return Append(parent, ChildHash(nodes_[parent].path_hash, net, node), net, node);
}

NodeId PathTree::FindOrAddChild(NodeId parent, int32_t net, int32_t node) {
  return FindOrAddChild(parent, ChildHash(nodes_[parent].path_hash, net, node), net, node);
}

NodeId PathTree::FindOrAddChild(NodeId parent, uint32_t hash, int32_t net, int32_t node) {
  NodeId id = Find(parent, hash, net, node);
  return id != kNoNode ? id : Append(parent, hash, net, node);
}

size_t PathTree::ChildCount(NodeId parent) const {
  size_t count = 0;
  for (NodeId c = nodes_[parent].first_child; c != kNoNode; c = nodes_[c].next_sibling) ++count;
  return count;
}

void PathTree::SortChildren(NodeId parent) {
  PathNode& p = nodes_[parent];
  if (p.first_child == p.last_child) return;  // none or one
  scratch_.clear();
  for (NodeId c = p.first_child; c != kNoNode; c = nodes_[c].next_sibling) scratch_.push_back(c);
  // A stable sort keeps equal children in creation order, so the older duplicate stays first.
  std::stable_sort(scratch_.begin(), scratch_.end(), [this](NodeId a, NodeId b) {
    const PathNode& x = nodes_[a];
    const PathNode& y = nodes_[b];
    return x.net != y.net ? x.net < y.net : x.node < y.node;
  });
  // Nodes do not move and keep their ids, so index_ stays valid; only the sibling links are
  // rewritten.
  p.first_child = scratch_.front();
  p.last_child = scratch_.back();
  for (size_t i = 0; i + 1 < scratch_.size(); ++i) {
    nodes_[scratch_[i]].next_sibling = scratch_[i + 1];
  }
  nodes_[scratch_.back()].next_sibling = kNoNode;
}

size_t PathTree::MemoryBytes() const {
  return nodes_.capacity() * sizeof(PathNode) + index_.capacity() * sizeof(IndexSlot) +
         scratch_.capacity() * sizeof(NodeId);
}

}  // namespace tv::routex
