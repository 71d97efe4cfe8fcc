// vivu with input it must survive: huge messages, very long lines and parameters, nonsense.
#include <gtest/gtest.h>

#include "tests/vivu_support.h"

namespace tv::test {
namespace {

using Lines = std::vector<std::string>;

TEST(VivuBadInput, FiftyThousandLines) {
  VivuNode node(AreaConfig("FIDO.TEST", {"A", "B"}) +
                "Block A\n  Contains *needle*\n  Continue.Loop Yes\n"
                "  Actions \"KILLSTRING *7\"\n  Actions INVALIDATEWITHKLUDGES\n"
                "  Actions \"SAVE big.txt\"\n  Actions \"ADDFOOTER foot.txt\"\n"
                "  Actions \"SETFROMADDR 2:5020/1.1\"\n  Actions MAKEECHOMAIL\nEnd\n"
                "Block B\n  Contains *line 49999*\n  Actions \"DISPLAY seen\"\nEnd\n");
  WriteFile(node / "foot.txt", "footer\r\n");
  TestMessage m;
  for (int i = 0; i < 50000; ++i) m.body.push_back("line " + std::to_string(i));
  m.body[25000] = "the needle";
  // How long this takes is measured by vivu_bench (BM_FilterFiftyThousandLines).
  FilterResult r = node.Filter("FIDO.TEST", m);
  ASSERT_TRUE(r.parsed) << r.run.console.substr(0, 2000);
  // 5,000 lines end in 7; the footer and the MSGID line come in.
  EXPECT_EQ(r.message.body.size(), 45000u + 2u);
  EXPECT_EQ(r.message.body.back(), "footer");
  EXPECT_TRUE(r.run.Has("vivu.do.Display"));
  EXPECT_EQ(ReadFile(node / "big.txt").size() > 45000u * 8u, true);
}

TEST(VivuBadInput, LongLinesAndParameters) {
  std::string display = "DISPLAY " + std::string(247, 'd');  // 255 bytes
  std::string junk = std::string(255, 'J');
  std::string move = "MOVE " + std::string(250, 'm');  // the area line is cut at 255
  VivuNode node(AreaConfig("FIDO.TEST", {"R"}) + "Block R\n  Subjects *\n  Actions \"" + display +
                "\"\n  Actions \"" + junk + "\"\n  Actions \"" + move +
                "\"\n  Actions \"SETSUBJ @subject @subject @subject\"\n"
                "  Actions \"SETFROMADDR :/.@@\"\n  Actions \"SETTOADDR 99999999999:-1/x\"\nEnd\n");
  TestMessage m;
  m.subject = std::string(200, 's');
  m.body = {std::string(1000, 'b'), ""};
  FilterResult r = node.Filter("FIDO.TEST", m);
  ASSERT_TRUE(r.parsed) << r.run.console.substr(0, 2000);
  EXPECT_EQ(r.Args("vivu.do.Display").at(7), std::string(247, 'd'));
  EXPECT_EQ(r.Args("vivu.unrecognized.action"), Lines{junk});
  EXPECT_EQ(r.message.headers["Subject"].size(), 255u);
  EXPECT_EQ(r.message.headers["FromAddr"], "?:?/?.?");
  // The 1000-byte line came in as four items and is printed whole again; the area line is cut
  // at 255.
  ASSERT_GE(r.message.body.size(), 3u);
  EXPECT_EQ(r.message.body[0], "AREA:" + std::string(250, 'M'));
  EXPECT_EQ(r.message.body[2], std::string(1000, 'b'));
}

}  // namespace
}  // namespace tv::test
