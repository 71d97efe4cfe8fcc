// The lines of a message as record items and back: long lines cut into pieces and joined again,
// long SEEN-BY and PATH lines split between words.
#include "kernel/scan/record_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::kernel {
namespace {

// Builds count consecutive numbers from first, separated by blanks, after prefix: Words("", 1000,
// 3) is "1000 1001 1002".
std::string Words(const std::string& prefix, int first, int count) {
  std::string line = prefix;
  for (int i = 0; i < count; ++i) line += (i == 0 ? "" : " ") + std::to_string(first + i);
  return line;
}

// One table row: the input lines, an optional edit of the list, the expected items, and the lines
// RecordLines gives back.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  void (*edit)(TvHandle list);  // what a service does to the items, or null
  std::vector<std::string> items;
  std::vector<std::string> back;
};

void Insert(TvHandle list, int at, const char* text) {
  listInsert(list, strNew(ShortString(text).pas()), at);
}

TEST(RecordConvert, LinesToItemsAndBack) {
  const std::string para(600, 'p'), two(510, 't');
  const std::string seen = "SEEN-BY: 5020/1 " + Words("", 1000, 60);  // 315 bytes
  const std::string path = "\x01PATH: 5020/1 " + Words("", 1000, 60);
  // 300 blanks after the prefix contain no word, so the only item is the bare prefix.
  const std::string blank = "SEEN-BY: " + std::string(300, ' ');
  // For the SEEN-BY split, "SEEN-BY: 5020/1" plus 48 numbers is 15+48*5=255 bytes. The next word
  // would pass 255, so 1048 starts a new line, and it gets "5020/" in front because it is a bare
  // node.
  const Case cases[] = {
      {"short lines as they are", {"a", "", "b"}, nullptr, {"a", "", "b"}, {"a", "", "b"}},
      {"long lines cut and joined",
       {"x", para, two},
       nullptr,
       {"x", para.substr(0, 255), para.substr(255, 255), para.substr(510), two.substr(0, 255),
        two.substr(255)},
       {"x", para, two}},
      {"a line put in front, one taken out",
       {"x", para, "y"},
       [](TvHandle l) {
         // Inserting at 1 shifts "x" to 2, which is then deleted. The pieces of para still follow
         // each other in order, so they are joined again.
         Insert(l, 1, "new");
         listDelete(l, 2);
       },
       {"x", para.substr(0, 255), para.substr(255, 255), para.substr(510), "y"},
       {"new", para, "y"}},
      {"a changed piece keeps the breaks",
       {para},
       [](TvHandle l) {
         // Replacing the middle piece breaks the run of pieces, so the three items come back as
         // separate lines.
         listDelete(l, 2);
         Insert(l, 2, "changed");
       },
       {para.substr(0, 255), para.substr(255, 255), para.substr(510)},
       {para.substr(0, 255), "changed", para.substr(510)}},
      {"long SEEN-BY split between words, every line with its net",
       {seen},
       nullptr,
       {"SEEN-BY: 5020/1 " + Words("", 1000, 48), "SEEN-BY: 5020/" + Words("", 1048, 12)},
       {"SEEN-BY: 5020/1 " + Words("", 1000, 48), "SEEN-BY: 5020/" + Words("", 1048, 12)}},
      {"long PATH split the same way",
       {path},
       nullptr,
       {"\x01PATH: 5020/1 " + Words("", 1000, 48), "\x01PATH: 5020/" + Words("", 1048, 12)},
       {"\x01PATH: 5020/1 " + Words("", 1000, 48), "\x01PATH: 5020/" + Words("", 1048, 12)}},
      {"SEEN-BY of blanks only stays a line", {blank}, nullptr, {"SEEN-BY: "}, {"SEEN-BY: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvHandle list = listCreate();
    AppendRecordLines(list, c.lines);
    std::vector<std::string> items;
    for (int32_t i = 1; i <= listCount(list); ++i) items.push_back(FromPas(listAt(list, i)));
    EXPECT_EQ(items, c.items);
    // Every item must fit the 255-byte limit of a record string.
    for (const std::string& item : items) EXPECT_LE(item.size(), 255u);
    // The edit runs between the conversion and the conversion back, as a service's change would.
    if (c.edit != nullptr) c.edit(list);
    EXPECT_EQ(RecordLines(list, c.lines), c.back);
    listFree(list);
  }
}

}  // namespace
}  // namespace tv::kernel
