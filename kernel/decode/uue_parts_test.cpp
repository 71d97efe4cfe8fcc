/*
 * Tests the reading of uuencoded parts from one message and the on-disk store of pending parts.
 * Subject cases check the marker's number, total and the subject left with "#" in its place. Body
 * cases check number, total and file name taken from a marker line. One message checks which lines
 * between begin and end count as data and how a trailing checksum line is read. The store case
 * writes the two parts of a set out of order, adds a damaged part file, and reads them back.
 */
#include "kernel/decode/uue_parts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kernel/decode/pending_sets.h"

namespace tv::kernel {
namespace {

// A case with number 0 must make SubjectPartMarker answer false. The rejected cases are a part
// past its total, part 0, a total of 1000 (above kMaxParts) and a pair with no bracket, dash or
// prefix before it.
TEST(UueParts, SubjectMarkers) {
  struct Case {
    const char* subject;
    int number, total;  // 0, 0: no marker
    const char* rest;
  };
  const Case cases[] = {
      {"foo.zip [2/5]", 2, 5, "foo.zip [#]"},
      {"foo.zip (3/3)", 3, 3, "foo.zip (#)"},
      {"Part 1 of 12 foo.zip", 1, 12, "Part # foo.zip"},
      {"foo.zip - 4/9", 4, 9, "foo.zip - #"},
      {"Version 2.1 [1/2]", 1, 2, "Version 2.1 [#]"},  // the last pair counts
      {"foo [3/2]", 0, 0, ""},                         // a part past the total
      {"foo [0/2]", 0, 0, ""},
      {"foo [1/1000]", 0, 0, ""},
      {"12345/6", 0, 0, ""},
      {"no marker", 0, 0, ""},
  };
  for (const Case& c : cases) {
    int n = 0, m = 0;
    std::string rest;
    bool found = SubjectPartMarker(c.subject, &n, &m, &rest);
    EXPECT_EQ(found, c.number != 0) << c.subject;
    // Numbers and rest are compared only for found markers, so the rest of a rejected case is
    // never checked.
    if (!found) continue;
    EXPECT_EQ(n, c.number) << c.subject;
    EXPECT_EQ(m, c.total) << c.subject;
    EXPECT_EQ(rest, c.rest) << c.subject;
  }
}

// The subject carries no marker, so number, total and name must come from the body line. In the
// first case the words after "of" are no count, so the total stays 0.
TEST(UueParts, BodyMarkersGiveNumberTotalAndName) {
  struct Case {
    const char* line;
    int number, total;
    const char* name;
  };
  const Case cases[] = {
      {"section 2 of uuencode 5.25 of file FOO.ZIP    by R.E.M.", 2, 0, "FOO.ZIP"},
      {"section 3 of 4 of file bar.arj < uuencode by Dos Navigator >", 3, 4, "bar.arj"},
      {"section 1/2 file baz.rar [ Wincode v2.3 ]", 1, 2, "baz.rar"},
      {"qux.zip section 2/7 UUXFER ver 2.0 by David M. Read", 2, 7, "qux.zip"},
      {"POST V2.0.0 pic.gif (Part 5/6)", 5, 6, "pic.gif"},
  };
  for (const Case& c : cases) {
    UueMessagePart part;
    EXPECT_TRUE(ReadUueMessage(
        "no numbers", {c.line, "M86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A"},
        &part))
        << c.line;
    EXPECT_EQ(part.number, c.number) << c.line;
    EXPECT_EQ(part.total, c.total) << c.line;
    EXPECT_EQ(part.marker_name, c.name) << c.line;
    // The one data line is kept as written, with an LF appended.
    EXPECT_EQ(part.data, "M86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A86%A\n")
        << c.line;
  }
}

// Only the data line after begin is taken. The line before begin, the text in between, the
// zero-length line and the line after end all stay out of data, while the `sum -r/size 100/3` line
// still fills file_check.
TEST(UueParts, OnlyDataLinesBetweenBeginAndEndAreTaken) {
  UueMessagePart part;
  ASSERT_TRUE(
      ReadUueMessage("x",
                     {"\x01MSGID: 1:2/3 abc", "MIND THE GAP", "#86%A", "begin 644 a.bin", "#86%A",
                      "Some text in between", "`", "end", "#86%A",
                      "sum -r/size 100/3 entire input file", "--- tear", " * Origin: o (1:2/3)"},
                     &part));
  EXPECT_TRUE(part.has_begin);
  EXPECT_TRUE(part.has_end);
  EXPECT_EQ(part.begin_name, "a.bin");
  EXPECT_EQ(part.data, "#86%A\n");
  EXPECT_TRUE(part.file_check.present);
  EXPECT_EQ(part.file_check.sum, 100);
  EXPECT_EQ(part.file_check.size, 3u);
  // The only line here that reads as data is the zero-length one, which is left out, so the
  // message carries no data and the answer is false.
  EXPECT_FALSE(ReadUueMessage("x", {"plain text", "MORE TEXT", "`", "end"}, &part));
}

// The folder name carries the process id and is removed before and after. Put answers 0 on
// success.
TEST(MultipartStore, PartsRoundTripAndDamagedPartFilesAreReported) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tv-parts-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  MultipartStore store(dir.string());
  UueMessagePart a;
  a.number = 2;
  a.total = 2;
  a.has_end = true;
  a.data = "#86%A\n";
  a.file_check = {true, 7, 3};
  UueMessagePart b;
  b.number = 1;
  b.has_begin = true;
  b.mode = 0644;
  b.begin_name = "name with blanks.zip";
  b.data = "M86%A\n#86%A\n";
  ASSERT_EQ(store.Put("key", "n", a, 100), 0);
  std::vector<std::string> bad;
  int total = 0;
  // Part 1 is still missing, so the set is incomplete, yet the total 2 announced by part 2 comes
  // through.
  EXPECT_FALSE(SetComplete(store.Parts(store.SetFolder("key"), &bad), &total));
  EXPECT_EQ(total, 2);
  ASSERT_EQ(store.Put("key", "n", b, 200), 0);
  // A hand-written part file whose number does not parse must land in `bad` and not among the
  // parts.
  std::ofstream(store.SetFolder("key") + "/003.part") << "TVPART 1\nnumber x\n";
  std::vector<StoredPart> parts = store.Parts(store.SetFolder("key"), &bad);
  EXPECT_EQ(bad.size(), 1u);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(SetComplete(parts, &total));
  EXPECT_EQ(parts[0].part.begin_name, "name with blanks.zip");
  // Parts come back ordered by number, and arrived is the last argument given to Put.
  EXPECT_EQ(parts[0].arrived, 200);
  EXPECT_EQ(parts[1].part.data, a.data);
  EXPECT_EQ(parts[1].part.file_check.sum, 7);
  EXPECT_EQ(store.Sets().size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tv::kernel
