/*
 * Checks PathTree lookup over a large fan-out, sibling order before and after sorting, and Reset.
 */
#include "routex/path_tree.h"

#include <gtest/gtest.h>

namespace tv::routex {
namespace {

TEST(PathTree, FindsChildrenAmongThousands) {
  PathTree tree(5020, 1);
  const int kNodes = 50000;
  for (int i = 0; i < kNodes; ++i) {
    // Ids follow creation order after the root's 0, so the i-th new child gets i + 1. The second
    // loop must find every one of them instead of adding.
    NodeId id = tree.FindOrAddChild(kRoot, 5000 + i % 7, i);
    ASSERT_EQ(id, NodeId(i + 1));
  }
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_EQ(tree.FindOrAddChild(kRoot, 5000 + i % 7, i), NodeId(i + 1));
  }
  EXPECT_EQ(tree.size(), size_t{kNodes} + 1);
  EXPECT_EQ(tree.ChildCount(kRoot), size_t{kNodes});
  // The same system under another parent is another node.
  NodeId under = tree.FindOrAddChild(1, 5000, 0);
  EXPECT_NE(under, NodeId{1});
  EXPECT_EQ(tree.FindChild(1, 5000, 0), under);
  EXPECT_EQ(tree.FindChild(kRoot, 5000, 1), kNoNode);  // 1 % 7 != 0
  // Children keep the order they were made in until sorted.
  NodeId c = tree.at(kRoot).first_child;
  for (int i = 0; i < 3; ++i, c = tree.at(c).next_sibling) EXPECT_EQ(tree.at(c).node, i);
}

TEST(PathTree, SortKeepsEveryChildAndTheLookup) {
  PathTree tree(1, 1);
  const int nodes[][2] = {{5020, 3}, {463, 1}, {5020, 1}, {-1, 5}, {5020, 2}, {463, 1}};
  for (auto& n : nodes) tree.AppendChild(kRoot, n[0], n[1]);  // 463/1 twice, as a damaged file may
  tree.SortChildren(kRoot);
  std::vector<std::pair<int, int>> got;
  for (NodeId c = tree.at(kRoot).first_child; c != kNoNode; c = tree.at(c).next_sibling) {
    got.emplace_back(tree.at(c).net, tree.at(c).node);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {-1, 5}, {463, 1}, {463, 1}, {5020, 1}, {5020, 2}, {5020, 3}}));
  EXPECT_EQ(tree.at(tree.at(kRoot).last_child).node, 3);
  // The first 463/1 appended got id 2. Sorting moved no node, so the lookup still answers that
  // one.
  EXPECT_EQ(tree.FindChild(kRoot, 463, 1), NodeId{2});  // the older of the two
  tree.Reset(7, 8);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.at(kRoot).net, 7);
  EXPECT_EQ(tree.FindChild(kRoot, 5020, 1), kNoNode);
}

}  // namespace
}  // namespace tv::routex
