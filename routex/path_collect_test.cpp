/*
 * Tests PATH collection step by step. ParsePathWords turns the words after the kludge into hops
 * and carries a net over to bare node numbers. IsPathLine picks out the kludge line. WalkChain
 * hangs a chain under the root, last hop first, and counts each node it passes. MergeCollected
 * adds one run's counts since its load into another tree. The DOS date packing that lastSeen uses
 * is checked at the end.
 */
#include "routex/path_collect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routex/dos_time.h"

namespace tv::routex {
namespace {

// Renders a chain as space-separated net/node pairs, so a whole parse compares as one string; an
// empty chain gives "".
std::string Hops(const std::vector<PathHop>& chain) {
  std::string s;
  for (const PathHop& h : chain)
    s += (s.empty() ? "" : " ") + std::to_string(h.net) + "/" + std::to_string(h.node);
  return s;
}

TEST(PathCollect, ReadsPathWords) {
  struct Case {
    const char* name;
    std::string words;
    int32_t net_before;
    std::string want;
    int32_t net_after;
  };
  // Each case starts from net_before and expects the net left after the last word. In the second
  // case the bare 7 takes net 100, while 2:5020/9 reads its net part as 0, and that 0 stays the
  // carried net.
  const Case cases[] = {
      {"net carried to bare nodes", "5020/10 20 30 463/1", 0, "5020/10 5020/20 5020/30 463/1", 463},
      {"bare node keeps the net from before", "7 2:5020/9", 100, "100/7 0/9", 0},
      {"runs of blanks only separate", "  5020/1   2  ", 0, "5020/1 5020/2", 5020},
      {"not numbers count as 0", "abc 5020/x y/7 12a", 5, "5/0 5020/0 0/7 0/0", 0},
      {"hex form of TextInt", "$10/$1F", 0, "16/31", 16},
      {"empty", "", 9, "", 9},
  };
  for (const Case& c : cases) {
    std::vector<PathHop> chain;
    int32_t net = c.net_before;
    ParsePathWords(c.words, &net, &chain);
    EXPECT_EQ(Hops(chain), c.want) << c.name;
    EXPECT_EQ(net, c.net_after) << c.name;
  }
}

// A line made only of slashes is expected to give a single hop with net and node 0.
TEST(PathCollect, LineOfSlashesIsOneZeroHop) {
  std::vector<PathHop> chain;
  int32_t net = 5;
  ParsePathWords(std::string(248, '/'), &net, &chain);
  EXPECT_EQ(Hops(chain), "0/0");
}

// Only byte 0x01 followed by upper-case PATH, a colon and a space counts.
TEST(PathCollect, RecognisesOnlyTheKludge) {
  EXPECT_TRUE(IsPathLine("\x01PATH: 5020/1"));
  EXPECT_TRUE(IsPathLine("\x01PATH: "));
  EXPECT_FALSE(IsPathLine("PATH: 5020/1"));
  EXPECT_FALSE(IsPathLine("\x01PATH:5020/1"));
  EXPECT_FALSE(IsPathLine("\x01path: 5020/1"));
  EXPECT_FALSE(IsPathLine("SEEN-BY: 5020/1"));
  EXPECT_FALSE(IsPathLine(""));
}

// The chain is walked from its last hop, so 463/1 becomes the root's child and 5020/10 the deepest
// node. Every node passed gets seen 1 and the walk's date; the root keeps seen 0.
TEST(PathCollect, WalksFromTheLastSystem) {
  PathTree tree(5020, 9999);
  std::vector<PathHop> chain;
  int32_t net = 0;
  ParsePathWords("5020/10 20 30 463/1", &net, &chain);
  uint32_t when = PackDosDateTime(1999, 3, 5, 11, 30, 0);
  WalkChain(tree, chain, when);

  NodeId n = tree.at(kRoot).first_child;
  std::string path;
  for (; n != kNoNode; n = tree.at(n).first_child) {
    const PathNode& p = tree.at(n);
    path += std::to_string(p.net) + "/" + std::to_string(p.node) + " ";
    EXPECT_EQ(p.seen, 1);
    EXPECT_EQ(p.lastSeen, when);
    EXPECT_EQ(p.next_sibling, kNoNode);
  }
  EXPECT_EQ(path, "463/1 5020/30 5020/20 5020/10 ");
  EXPECT_EQ(tree.at(kRoot).seen, 0);

  // A second chain sharing the upper part counts the shared nodes twice and branches below them.
  chain.clear();
  // net still holds 463 from the first parse, but 5020/11 gives its own net, so 30 reads as
  // 5020/30. Only 5020/11 is new, which makes 6 nodes.
  ParsePathWords("5020/11 30 463/1", &net, &chain);
  uint32_t later = PackDosDateTime(1999, 3, 6, 8, 0, 0);
  WalkChain(tree, chain, later);
  EXPECT_EQ(tree.size(), 6u);
  NodeId top = tree.FindChild(kRoot, 463, 1);
  NodeId n30 = tree.FindChild(top, 5020, 30);
  EXPECT_EQ(tree.at(top).seen, 2);
  EXPECT_EQ(tree.at(n30).seen, 2);
  EXPECT_EQ(tree.at(n30).lastSeen, later);
  EXPECT_EQ(tree.ChildCount(n30), 2u);
  EXPECT_EQ(tree.at(tree.FindChild(n30, 5020, 20)).lastSeen, when);

  WalkChain(tree, {}, later);  // no PATH line: nothing changes
  EXPECT_EQ(tree.size(), 6u);
}

// Walking one more chain over a node already at the int32_t maximum leaves it there instead of
// wrapping negative.
TEST(PathCollect, SeenStopsAtTheLargestValue) {
  PathTree tree(1, 1);
  NodeId n = tree.AppendChild(kRoot, 2, 2);
  tree.at(n).seen = 2147483647;
  WalkChain(tree, {PathHop{2, 2}}, 0);
  EXPECT_EQ(tree.at(n).seen, 2147483647);
}

// Two runs load the same tree and collect apart; the second to save merges its chains into what
// the first saved. The result is the tree one run collecting both would have made.
TEST(PathCollect, MergingAddsOnlyWhatWasCollectedSinceTheLoad) {
  auto walk = [](PathTree& tree, const char* words, uint32_t when) {
    std::vector<PathHop> chain;
    int32_t net = 0;
    ParsePathWords(words, &net, &chain);
    WalkChain(tree, chain, when);
  };
  // Prints the tree depth first, one indented line per node with seen and lastSeen. Children are
  // pushed in reverse so that the first child pops first and the lines follow sibling order.
  auto dump = [](const PathTree& tree) {
    std::string s;
    std::vector<std::pair<NodeId, int>> stack{{kRoot, 0}};
    while (!stack.empty()) {
      auto [id, depth] = stack.back();
      stack.pop_back();
      const PathNode& n = tree.at(id);
      s += std::string(depth, ' ') + std::to_string(n.net) + "/" + std::to_string(n.node) + " " +
           std::to_string(n.seen) + " " + std::to_string(n.lastSeen) + "\n";
      std::vector<NodeId> kids;
      for (NodeId c = n.first_child; c != kNoNode; c = tree.at(c).next_sibling) kids.push_back(c);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
    }
    return s;
  };
  PathTree loaded(5020, 9999);
  walk(loaded, "5020/10 463/1", 100);
  walk(loaded, "5020/20 30 463/1", 100);
  // The seen count of each node by id, as the load left it; MergeCollected subtracts it to find
  // what a run added.
  auto snapshot = [](const PathTree& tree) {
    std::vector<int32_t> seen;
    for (NodeId id = 0; id < tree.size(); ++id) seen.push_back(tree.at(id).seen);
    return seen;
  };

  PathTree first = loaded, second = loaded;
  std::vector<int32_t> second_loaded = snapshot(second);
  walk(first, "5020/10 463/1", 200);  // an old path seen again
  walk(first, "5020/40 463/1", 200);
  walk(second, "5020/30 463/1", 150);  // an inner node seen again
  walk(second, "1/1 2/2", 150);        // a new branch under the root
  walk(second, "5020/40 463/1", 300);  // the same new node the first run made

  // Traced: 463/1 had 2 at the load, and each run made it 4, so the merge gives 4 + (4 - 2) = 6
  // with the newer date 300. 5020/40, made by both runs, becomes one node with 1 + 1.
  MergeCollected(second, second_loaded, &first);
  EXPECT_EQ(dump(first),
            "5020/9999 0 0\n"
            " 463/1 6 300\n"
            "  5020/10 2 200\n"
            "  5020/30 2 150\n"
            "   5020/20 1 100\n"
            "  5020/40 2 300\n"
            " 2/2 1 150\n"
            "  1/1 1 150\n");

  // Nothing collected since the load adds nothing.
  PathTree untouched = loaded;
  MergeCollected(loaded, snapshot(loaded), &untouched);
  EXPECT_EQ(dump(untouched), dump(loaded));
}

TEST(DosTime, PacksAndShowsDates) {
  // 5 Mar 1999 13:04:58: date (19 << 9) | (3 << 5) | 5, time (13 << 11) | (4 << 5) | 29.
  EXPECT_EQ(PackFtnDate("05 Mar 99  13:04:58"), 0x2665689Du);
  EXPECT_EQ(PackFtnDate("05 Feb 01  13:04:59"), PackDosDateTime(2001, 2, 5, 13, 4, 59));
  EXPECT_EQ(DosDateText9(0x2665689Du), "05 Mar 99");
  EXPECT_EQ(DosDateText9(PackDosDateTime(2001, 12, 31, 0, 0, 0)), "31 Dec 01");
  EXPECT_EQ(DosDateText9(0), "00 ??? 80");
  // Broken fields become 0 instead of spilling into their neighbours.
  EXPECT_EQ(PackDosDateTime(1999, 3, 5, 99, 4, 58) & 0xF800u, 0u);
  EXPECT_EQ(PackDosDateTime(1999, 3, 5, 99, 4, 58) >> 16, 0x2665u);
  // For text that is no date, the day and month bits of the date half are expected to be 0.
  EXPECT_EQ(PackFtnDate("garbage") >> 16 & 0x1FFu, 0u);
}

}  // namespace
}  // namespace tv::routex
