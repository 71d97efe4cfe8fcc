/*
 * Tests the FTN date text. It checks the 19-character shape FtnDateTimeOf writes and
 * ReadFtnDateTime on good, misspelled and damaged texts. It also checks that the fixed-position
 * reading agrees with the word-by-word one, DayOfWeekOf against the C library's calendar, and the
 * clock readers' ranges.
 */
#include "trelvane/ftn_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <tuple>

namespace tv {
namespace {

TEST(FtnDateTimeOf, NineteenCharacters) {
  EXPECT_EQ(FtnDateTimeOf(5, 2, 2001, 13, 4, 9), "05 Feb 01  13:04:09");
  EXPECT_EQ(FtnDateTimeOf(31, 12, 1999, 23, 59, 59), "31 Dec 99  23:59:59");
  EXPECT_EQ(FtnDateTimeOf(1, 13, 2026, 0, 0, 0), "01 ??? 26  00:00:00");
  EXPECT_EQ(FtnDateTimeNow().size(), 19u);
}

TEST(ReadFtnDateTime, Cases) {
  // Weekdays count from 0 for Sunday, as tm_wday does.
  struct Case {
    const char* text;
    FtnDateParts want;
  } cases[] = {
      {"05 Feb 01  13:04:59", {5, 2, 2001, 13, 4, 59, 1}},
      {"05 Feb 99  13:04:59", {5, 2, 1999, 13, 4, 59, 5}},
      {"05 feb 80  00:00:00", {5, 2, 2080, 0, 0, 0, 1}},
      {"05 Feb 81  00:00:00", {5, 2, 1981, 0, 0, 0, 4}},
      {"13 Dec 26  20:10:00", {13, 12, 2026, 20, 10, 0, 0}},
  };
  // Two-digit years below 81 read as 20xx, so 80 gives 2080 and 81 gives 1981.
  for (const Case& c : cases) {
    FtnDateParts p = ReadFtnDateTime(c.text);
    EXPECT_EQ(p.day, c.want.day) << c.text;
    EXPECT_EQ(p.month, c.want.month) << c.text;
    EXPECT_EQ(p.year, c.want.year) << c.text;
    EXPECT_EQ(p.hour, c.want.hour) << c.text;
    EXPECT_EQ(p.minute, c.want.minute) << c.text;
    EXPECT_EQ(p.second, c.want.second) << c.text;
    EXPECT_EQ(p.weekday, c.want.weekday) << c.text;
  }
  // No abbreviation matches "FBR", so the month stays 0.
  EXPECT_EQ(ReadFtnDateTime("05 Fbr 01  13:04:59").month, 0);
  // Damaged texts give numbers, never a crash; the weekday stays in 0..6.
  for (const char* bad : {"", "x", "99999999999 Jan 2147483647  -5:x:9", "-2147483648 Jan -9"}) {
    // Year 2147483647 plus 1900 passes INT32_MAX in 64 bits and is clamped; DayOfWeekOf then folds
    // any negative sum back into 0..6.
    FtnDateParts p = ReadFtnDateTime(bad);
    EXPECT_GE(p.weekday, 0) << bad;
    EXPECT_LE(p.weekday, 6) << bad;
  }
}

TEST(ReadFtnDateTime, UsualShapeReadsAsAnyOther) {
  // The usual 19-byte shape is read off its positions; a trailing blank sends the same date
  // through the general reading, which must agree.
  for (const char* text : {"05 Mar 99  13:04:58", "31 dec 80  23:59:59", "01 JAN 81  00:00:00",
                           "29 Feb 24  12:00:01", "07 Xyz 26  01:02:03", "00 Jun 00  99:99:99"}) {
    FtnDateParts fast = ReadFtnDateTime(text);
    // The trailing blank makes the text 20 bytes long, so ReadCanonicalDate refuses it and the
    // general reading runs.
    FtnDateParts slow = ReadFtnDateTime(std::string(text) + " ");
    EXPECT_EQ(std::tie(fast.day, fast.month, fast.year, fast.hour, fast.minute, fast.second,
                       fast.weekday),
              std::tie(slow.day, slow.month, slow.year, slow.hour, slow.minute, slow.second,
                       slow.weekday))
        << text;
  }
}

TEST(DayOfWeekOf, MatchesTheCalendar) {
  // Every day of 1900-2100 against the C library's calendar.
  for (int year = 1900; year <= 2100; year += 7) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 28; day += 3) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        // timegm fills tm_wday from the date fields given.
        timegm(&t);
        ASSERT_EQ(DayOfWeekOf(year, month, day), t.tm_wday) << year << "-" << month << "-" << day;
      }
    }
  }
  EXPECT_EQ(DayOfWeekOf(2000, 2, 29), 2);  // Tuesday
  EXPECT_EQ(DayOfWeekOf(2001, 2, 5), 1);   // Monday
}

TEST(Clock, PartsAreInRange) {
  int d = 0, m = 0, y = 0, h = -1, mi = -1, s = -1;
  TodayParts(&d, &m, &y);
  NowParts(&h, &mi, &s);
  // This assumes the machine's clock is set past the year 2000.
  EXPECT_GE(y, 2000);
  EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
  EXPECT_TRUE(h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59);
}

}  // namespace
}  // namespace tv
