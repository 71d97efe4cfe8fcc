// Actions run directly on a hand-made record whose text has absent (nil) lines. No services run
// here: USER and SCANNER requests answer empty, as when a service is missing.
#include "vivu/actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "trelvane/short_string.h"
#include "vivu/message.h"

namespace tv::vivu {
namespace {

// An absent line of a message text, in the optional form that SnapshotLines reports and AppendLine
// takes.
const Line kNil = std::nullopt;

// Each test gets a netmail record whose seven-line text has absent lines at positions 2, 4 and 7
// (1-based), plus an AREA line, an INTL kludge and a SEEN-BY line for the actions to find.
class NilLines : public ::testing::Test {
 protected:
  void SetUp() override {
    msg_ = std::make_unique<MessageRecord>();
    // Zeroing makes every header field start empty before the area tag and text are set.
    std::memset(msg_.get(), 0, sizeof(MessageRecord));
    ToPas("NETMAIL", msg_->areaTag);
    msg_->text = listCreate();
    for (const Line& l :
         std::vector<Line>{std::string("AREA:X"), kNil, std::string("\x01INTL 1:1/1 2:2/2"), kNil,
                           std::string("SEEN-BY: 1/1"), std::string("text"), kNil})
      AppendLine(msg_->text, l);
    ctx_.msg = msg_.get();
    // backups_ is the stack that BACKUP pushes onto and RESTORE pops from.
    ctx_.backups = &backups_;
  }
  // Only the text list is freed here; msg_ owns the record itself.
  void TearDown() override { listFree(msg_->text); }
  std::vector<Line> Lines() { return SnapshotLines(msg_->text); }

  std::unique_ptr<MessageRecord> msg_;
  std::vector<MessageRecord*> backups_;
  MessageContext ctx_;
};

TEST_F(NilLines, KillLinesKeepsAbsentLinesThatDoNotMatch) {
  // Case-insensitive, so both pattern and lines are upper-cased: "seen-by*" removes "SEEN-BY: 1/1"
  // while all three absent lines stay.
  KillLines(ctx_, "seen-by*", false, false);
  EXPECT_EQ(Lines(),
            (std::vector<Line>{std::string("AREA:X"), kNil, std::string("\x01INTL 1:1/1 2:2/2"),
                               kNil, std::string("text"), kNil}));
  KillLines(ctx_, "*", true, true);  // an absent line reads as the empty text, which "*" matches
  EXPECT_TRUE(Lines().empty());
}

TEST_F(NilLines, MakeEchomailAndAddressActions) {
  // Removing the INTL kludge leaves six lines, and the absent line that followed it moves up to
  // index 2.
  ActMakeEchomail(ctx_);
  EXPECT_EQ(Lines().size(), 6u);
  EXPECT_EQ(Lines()[2], kNil);
  // After the swap the to-address is the from-address set just before, whatever Str2Addr made of
  // the unparseable text; the area tag is never touched.
  SetFromAddr(ctx_, "2:5020/1.5", true);
  SetToAddr(ctx_, "not an address", true);
  ActSwapAddress(ctx_);
  std::vector<Line> lines = Lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(FieldText(msg_->areaTag), "NETMAIL");
  EXPECT_EQ(Addr2Str(ToAddressOf(*msg_)), "2:5020/1.5");
}

TEST_F(NilLines, HeaderAndFooterInsertionPoints) {
  char name[] = "/tmp/vivu-add-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "added\r\n", 7), 7);
  close(fd);
  ActAddHeader(ctx_, name);  // the first absent line is the insertion point
  // AREA:X is not body text, so the file line lands at index 1 and the absent line it displaced
  // moves to index 2.
  EXPECT_EQ(Lines()[1], Line("added"));
  EXPECT_EQ(Lines()[2], kNil);
  ActAddFooter(ctx_, name);  // the last line is absent: after it
  EXPECT_EQ(Lines().back(), Line("added"));
  // The absent last line is not a kludge or SEEN-BY, so the footer goes after it.
  EXPECT_EQ(Lines()[Lines().size() - 2], kNil);
  std::remove(name);
}

TEST_F(NilLines, SaveWritesAbsentLinesAsEmpty) {
  char name[] = "/tmp/vivu-save-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  RuleBlock block;
  // The exclude pattern drops SEEN-BY, and with no header or footer templates the file holds only
  // the remaining six lines, each absent one written as an empty CRLF line.
  block.save_exclude.emplace_back("SEEN-BY*");
  ActSave(ctx_, block, name, true, false);
  FILE* f = std::fopen(name, "rb");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(name);
  EXPECT_EQ(std::string(buf, n), "AREA:X\r\n\r\n\x01INTL 1:1/1 2:2/2\r\n\r\ntext\r\n\r\n");
}

// Without services ScannerDupe yields no copy, so BACKUP pushes nothing and RESTORE returns at
// once; KILL only sets a variable and SAVE to a missing folder only logs, so the text survives.
TEST_F(NilLines, EveryActionSurvivesWithoutServices) {
  for (const char* line :
       {"BACKUP", "RESTORE", "INVALIDATE", "INVALIDATEWITHKLUDGES", "SWAPNAME", "SETFROM @toname",
        "MOVE @area", "COPY ELSEWHERE", "KILL", "DISPLAY x", "SAVE /nonexistent/dir/file"}) {
    RunAction(ctx_, RuleBlock(), ParseAction(line));
  }
  EXPECT_TRUE(backups_.empty());
  EXPECT_GE(Lines().size(), 1u);
}

}  // namespace
}  // namespace tv::vivu
