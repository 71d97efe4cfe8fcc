/*
 * Checks DrawTree and WriteDrawing against exact bytes. Each test builds a PathTree with
 * AppendChild, sets counts and dates through Set, and compares the drawing with expected text
 * written in UTF-8 and turned into the drawing's single bytes by Cp866. Covered here are the
 * net-then-node sort left in the tree, the dots column and the 255-byte cut, a 100000-deep chain,
 * and writing the file through a temporary name.
 */
#include "routex/tree_drawing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "routex/dos_time.h"

namespace tv::routex {
namespace {

// The CP866 form of a UTF-8 text using only ASCII and the four line-drawing characters.
std::string Cp866(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto is = [&](std::string_view s) { return utf8.substr(i, s.size()) == s; };
    // Each of the four box-drawing characters takes three bytes in UTF-8, so a match emits its one
    // CP866 byte (the same values as kCorner, kTee, kVertical and kHorizontal) and skips three.
    if (is("└")) {
      out += '\xC0';
      i += 3;
    } else if (is("├")) {
      out += '\xC3';
      i += 3;
    } else if (is("│")) {
      out += '\xB3';
      i += 3;
    } else if (is("─")) {
      out += '\xC4';
      i += 3;
    } else {
      // Any other byte, ASCII or not, is copied unchanged.
      out += utf8[i];
      ++i;
    }
  }
  return out;
}

void Set(PathTree& tree, NodeId id, int32_t seen, uint32_t when) {
  tree.at(id).seen = seen;
  tree.at(id).lastSeen = when;
}

TEST(TreeDrawing, DrawsTheExampleByteForByte) {
  PathTree tree(5020, 1);
  // Created out of order: the drawing sorts 5020/10 before 5020/20.
  NodeId n20 = tree.AppendChild(kRoot, 5020, 20);
  NodeId n10 = tree.AppendChild(kRoot, 5020, 10);
  NodeId n100 = tree.AppendChild(n10, 5020, 100);
  Set(tree, n20, 2, PackDosDateTime(1999, 3, 4, 10, 0, 0));
  Set(tree, n10, 3, PackDosDateTime(1999, 3, 5, 11, 30, 0));
  Set(tree, n100, 1, PackDosDateTime(1999, 3, 5, 11, 30, 0));

  std::string want = Cp866(
      "5020/1\r\n"
      "├─5020/10 ................................................... [00003] 05 Mar 99\r\n"
      "│ └─5020/100 ................................................ [00001] 05 Mar 99\r\n"
      "└─5020/20 ................................................... [00002] 04 Mar 99\r\n");
  EXPECT_EQ(DrawTree(tree), want);
  // The sort stays in the tree.
  EXPECT_EQ(tree.at(kRoot).first_child, n10);
  EXPECT_EQ(tree.at(kRoot).last_child, n20);
}

TEST(TreeDrawing, SortsByNetThenNodeNumerically) {
  PathTree tree(2, 1);
  // 50/100 before 463/1 shows nets compare as numbers, not text; 463/-1 before 463/1 shows nodes
  // compare signed.
  for (auto [net, node] : {std::pair{463, 1}, {5020, 9}, {50, 100}, {5020, 10}, {463, -1}}) {
    tree.AppendChild(kRoot, net, node);
  }
  std::string drawn = DrawTree(tree);
  std::vector<std::string> order;
  // The root line has no horizontal byte; every child line has one just before its net/node, which
  // runs to the next blank.
  for (size_t at = drawn.find('\xC4'); at != std::string::npos; at = drawn.find('\xC4', at + 1)) {
    order.push_back(drawn.substr(at + 1, drawn.find(' ', at) - at - 1));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"50/100", "463/-1", "463/1", "5020/9", "5020/10"}));
}

TEST(TreeDrawing, LongLinesAndLargeCounts) {
  // Depth 28 gives a 56-byte prefix: "10/1" makes a 60-byte line (still dotted: blank, no dots),
  // "100/1" a 61-byte line, which carries neither count nor date.
  PathTree tree(1, 1);
  NodeId parent = kRoot;
  // Appends 27 nodes, so parent ends at depth 27 and the last two children sit at depth 28.
  for (int depth = 1; depth < 28; ++depth) parent = tree.AppendChild(parent, 1, depth + 1);
  NodeId short_one = tree.AppendChild(parent, 10, 1);
  NodeId long_one = tree.AppendChild(parent, 100, 1);
  Set(tree, short_one, 123456, PackDosDateTime(2001, 2, 5, 13, 4, 59));
  Set(tree, long_one, 7, PackDosDateTime(2001, 2, 5, 13, 4, 59));
  std::string drawn = DrawTree(tree);
  std::vector<std::string> lines;
  for (size_t start = 0; start < drawn.size();) {
    size_t end = drawn.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(drawn.substr(start, end - start));
    start = end + 2;
  }
  // One root line, 27 chain lines and the two children.
  ASSERT_EQ(lines.size(), 30u);
  // The 56-byte prefix ends in tee and horizontal at bytes 54 and 55; "10/1" ends the line at 60
  // bytes, so the blank is followed by no dots, then " [", the six-digit count in full and "05 Feb
  // 01".
  EXPECT_EQ(lines[28].substr(54),
            "\xC3\xC4"
            "10/1  [123456] 05 Feb 01");
  // A 61-byte line is not shorter than 61, so it gets no dots, count or date.
  EXPECT_EQ(lines[29].size(), 61u);
  EXPECT_EQ(lines[29].substr(54),
            "\xC0\xC4"
            "100/1");
}

TEST(TreeDrawing, DeepChainsAreCutAt255BytesWithoutRecursion) {
  PathTree tree(1, 1);
  NodeId parent = kRoot;
  const int kDepth = 100000;
  // Builds a chain 100000 deep, deep enough that a recursive drawing could overflow the stack.
  for (int i = 0; i < kDepth; ++i) parent = tree.AppendChild(parent, 5020, i);
  std::string drawn = DrawTree(tree);
  size_t lines = 0, longest = 0;
  for (size_t start = 0; start < drawn.size(); ++lines) {
    size_t end = drawn.find("\r\n", start);
    longest = std::max(longest, end - start);
    start = end + 2;
  }
  EXPECT_EQ(lines, size_t{kDepth} + 1);
  EXPECT_EQ(longest, 255u);
}

TEST(TreeDrawing, WritesTheFileThroughATemporaryName) {
  std::string dir = ::testing::TempDir() + "/routex_drawing";
  std::filesystem::create_directories(dir);
  PathTree tree(5020, 1);
  tree.AppendChild(kRoot, 5020, 2);
  std::string path = dir + "/tree.txt";
  ASSERT_EQ(WriteDrawing(path, tree), 0);
  // A successful write leaves no ".tmp" file behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, DrawTree(tree));
  // The parent folder does not exist, so the write fails with a nonzero error number.
  EXPECT_NE(WriteDrawing(dir + "/missing/tree.txt", tree), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::routex
