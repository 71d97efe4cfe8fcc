/*
 * Table-driven tests of the SEEN-BY and PATH code: tolerant reading, the kMaxEntries bound,
 * written lines that stay within kMaxLineLength, start with a full address and read back to the
 * same list, sort order, and where SplitEchoControl cuts a message.
 */
#include "kernel/transit/seenby.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tv::kernel {
namespace {

// Each entry becomes "net/node " with its trailing blank, so an empty list compares as "".
std::string Show(const NetNodeList& list) {
  std::string out;
  for (const NetNode& e : list) out += std::to_string(e.net) + "/" + std::to_string(e.node) + " ";
  return out;
}

// The net starts at -1, as at the start of a message, so a leading bare node is dropped.
NetNodeList Parse(std::string_view text) {
  NetNodeList list;
  int32_t net = -1;
  ParseNetNodes(text, &list, &net);
  return list;
}

// In "garbage tokens" each of 5020/x, abc, -3, 70000, 5020/70000 and /5 fails a parse and leaves
// the net unchanged, so the last 4 reads as 5020/4; in "bare node before any net" the 17 has no
// net yet and the 2 takes 5020.
TEST(SeenBy, ReadsNetStickyListsAndSkipsGarbage) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"plain", " 460/58 467/888 4500/1", "460/58 467/888 4500/1 "},
      {"net carried", " 5020/113 715 848 5030/1", "5020/113 5020/715 5020/848 5030/1 "},
      {"zone and point dropped", " 2:5020/1.7 3:633/2", "5020/1 633/2 "},
      {"bare node before any net", " 17 5020/1 2", "5020/1 5020/2 "},
      {"garbage tokens", " 5020/x abc 5020/1 -3 70000 5020/70000 /5 4", "5020/1 5020/4 "},
      {"tabs and many blanks", "\t5020/1\t\t 2   ", "5020/1 5020/2 "},
      {"empty", "", ""},
      {"CP866 letters", " \xAE\xAF 5020/1 \x8D", "5020/1 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Parse(c.text)), c.want) << c.name;
}

TEST(SeenBy, HostileListsAreBounded) {
  std::string text;
  // Nodes repeat every 60000 tokens and parsing keeps repeats, so 100000 tokens stop at exactly
  // kMaxEntries.
  for (int i = 0; i < 100000; ++i) text += " 1/" + std::to_string(i % 60000);
  NetNodeList list = Parse(text);
  EXPECT_EQ(list.size(), kMaxEntries);
  // A megabyte of slashes is a single token with an empty net part, so nothing is added.
  NetNodeList junk = Parse(std::string(1 << 20, '/'));
  EXPECT_TRUE(junk.empty());
}

TEST(SeenBy, WritesShortLinesEachStartingWithAFullAddressAndReadsThemBack) {
  struct Case {
    const char* name;
    NetNodeList list;
  } cases[] = {
      {"one", {{5020, 1}}},
      {"one net", {{5020, 1}, {5020, 2}, {5020, 30000}}},
      {"many nets", {{1, 1}, {2, 2}, {65535, 65535}, {65535, 0}}},
  };
  // i/7 gives seven entries per net, and i*13 stays below 65536 (4999*13 = 64987), so every pair
  // is distinct and SortUnique keeps all 5000.
  NetNodeList thousands;
  for (int i = 0; i < 5000; ++i)
    thousands.push_back({static_cast<uint16_t>(i / 7), static_cast<uint16_t>(i * 13 % 65536)});
  for (const Case& c : cases) {
    // Both tags are tried because they differ in length, "SEEN-BY:" 8 bytes and the PATH tag 6, so
    // each leaves different room per line.
    for (const char* tag : {kSeenByTag, kPathTag}) {
      std::vector<std::string> lines = FormatNetNodeLines(tag, c.list);
      NetNodeList back;
      int32_t net = -1;
      for (const std::string& l : lines) {
        ASSERT_LE(l.size(), kMaxLineLength) << c.name;
        ASSERT_EQ(l.rfind(tag, 0), 0u) << c.name;
        // A new line starts with a full net/node, so each line reads alone.
        std::string first = l.substr(std::string_view(tag).size() + 1);
        EXPECT_NE(first.substr(0, first.find(' ')).find('/'), std::string::npos) << l;
        // Here the net is carried across lines, as when a whole message is read.
        ParseNetNodes(l.substr(std::string_view(tag).size()), &back, &net);
      }
      EXPECT_EQ(Show(back), Show(c.list)) << c.name;
    }
  }
  NetNodeList sorted = thousands;
  SortUnique(&sorted);
  std::vector<std::string> lines = FormatNetNodeLines(kSeenByTag, sorted);
  // More than 100 lines shows the wrapping was exercised many times.
  EXPECT_GT(lines.size(), 100u);
  NetNodeList back;
  for (const std::string& l : lines) {
    // A fresh net for every line proves each line reads alone; 8 is the length of "SEEN-BY:".
    int32_t net = -1;  // every line alone
    ASSERT_LE(l.size(), kMaxLineLength);
    ParseNetNodes(l.substr(8), &back, &net);
  }
  EXPECT_EQ(back, sorted);
  // An empty list gives no lines at all, not a bare tag.
  EXPECT_TRUE(FormatNetNodeLines(kSeenByTag, {}).empty());
}

TEST(SeenBy, SortUniqueOrdersByNetThenNode) {
  // The bare 2 after 5020/1 takes net 5020, and the repeated 460/58, 5020/1 and 5020/9 collapse to
  // one each.
  NetNodeList list = Parse(" 5020/9 5020/1 460/58 5020/1 2 460/58 5020/9");
  SortUnique(&list);
  EXPECT_EQ(Show(list), "460/58 5020/1 5020/2 5020/9 ");
}

TEST(SeenBy, SplitsTheControlBlockOffTheMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    size_t body_end;
    const char* seen_by;
    const char* path;
    size_t kludges;
  } cases[] = {
      {"usual",
       {"AREA:X", "text", " * Origin: o (2:5020/1)", "SEEN-BY: 5020/1 2", "SEEN-BY: 5030/1",
        "\x01PATH: 5020/1", "\x01PATH: 5030/1"},
       3,
       "5020/1 5020/2 5030/1 ",
       "5020/1 5030/1 ",
       0},
      {"^A before SEEN-BY",
       {"text", "\x01SEEN-BY: 5020/1", "\x01PATH: 5020/1"},
       1,
       "5020/1 ",
       "5020/1 ",
       0},
      {"no SEEN-BY", {"text", "\x01PATH: 5020/1 3"}, 1, "", "5020/1 5020/3 ", 0},
      {"neither", {"text", "more"}, 2, "", "", 0},
      {"SEEN-BY quoted in the text",
       {"SEEN-BY: 1/1", "text", "SEEN-BY: 5020/1", "\x01RESCANNED 2:5020/1", ""},
       2,
       "5020/1 ",
       "",
       1},
      {"only the last PATH run",
       {"text", "SEEN-BY: 5020/1", "\x01PATH: 1/1", "\x01X", "\x01PATH: 5020/1"},
       1,
       "5020/1 ",
       "5020/1 ",
       1},
      {"empty message", {}, 0, "", "", 0},
  };
  // In "SEEN-BY quoted in the text" the first SEEN-BY is followed by "text", so the block starts
  // at index 2, the RESCANNED kludge counts and the trailing empty line does not; in "only the
  // last PATH run" the \x01X line ends the first run, so PATH holds only 5020/1 and \x01X is the
  // one kludge.
  for (const Case& c : cases) {
    EchoControl e = SplitEchoControl(c.lines);
    EXPECT_EQ(e.body_end, c.body_end) << c.name;
    EXPECT_EQ(Show(e.seen_by), c.seen_by) << c.name;
    EXPECT_EQ(Show(e.path), c.path) << c.name;
    EXPECT_EQ(e.tail_kludges.size(), c.kludges) << c.name;
  }
}

}  // namespace
}  // namespace tv::kernel
