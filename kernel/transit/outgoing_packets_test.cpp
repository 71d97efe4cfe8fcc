// The packed-message text as it goes to a link: each line ended by CR, the text ended by one NUL,
// and a NUL inside a line (which would end the text early for every reader) left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/transit/outgoing_packets.h"

namespace tv::kernel {
namespace {

TEST(PackedMessageTail, LinesEndInCrAndNoNulStaysInTheText) {
  PackedFields f;
  f.date_text = "14 Dec 26  03:00:00";
  f.to_name = "All";
  f.from_name = "Sysop";
  f.subject = "Hi";
  const std::string head = f.date_text + '\0' + "All" + '\0' + "Sysop" + '\0' + "Hi" + '\0';
  struct Case {
    const char* what;
    std::vector<std::string> lines, more;
    size_t count;
    std::string text;
  } cases[] = {
      {"plain", {"AREA:X", "Hello"}, {}, 2, "AREA:X\rHello\r"},
      {"first lines only", {"a", "b", "c"}, {}, 2, "a\rb\r"},
      {"more after", {"a", "b"}, {"SEEN-BY: 1/1"}, 1, "a\rSEEN-BY: 1/1\r"},
      {"NUL inside lines",
       {std::string("he\0llo", 6), "ok"},
       {std::string("\0x", 2)},
       2,
       "hello\rok\rx\r"},
      {"no text", {}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tail = PackedMessageTail(f, c.lines, c.count, c.more.empty() ? nullptr : &c.more);
    EXPECT_EQ(tail, head + c.text + '\0');
  }
}

}  // namespace
}  // namespace tv::kernel
