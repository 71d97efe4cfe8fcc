#include "trelvane/ftn_date.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "trelvane/text.h"

namespace tv {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return parts;
}

std::string TwoDigits(int value) {
  return PadLeftTo(IntText(value), '0', 2);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int TwoDigitsAt(std::string_view text, size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The usual "DD Mon YY  HH:MM:SS" read straight off its positions, as the general reading below
// reads it; false for any other shape.
bool ReadCanonicalDate(std::string_view t, FtnDateParts* p) {
  if (t.size() != 19 || t[2] != ' ' || t[6] != ' ' || t[9] != ' ' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':')
    return false;
  for (size_t at : {0, 7, 11, 14, 17})
    if (!IsDigit(t[at]) || !IsDigit(t[at + 1])) return false;
  p->day = TwoDigitsAt(t, 0);
  char month[3];
  for (int i = 0; i < 3; ++i) {
    char c = t[3 + static_cast<size_t>(i)];
    month[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  p->month = 0;
  static constexpr const char* kUpperMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (int m = 0; m < 12; ++m)
    if (std::string_view(month, 3) == kUpperMonths[m]) p->month = m + 1;
  int year = TwoDigitsAt(t, 7);
  p->year = year + (year < 81 ? 2000 : 1900);
  p->hour = TwoDigitsAt(t, 11);
  p->minute = TwoDigitsAt(t, 14);
  p->second = TwoDigitsAt(t, 17);
  p->weekday = DayOfWeekOf(p->year, p->month, p->day);
  return true;
}

}  // namespace

void TodayParts(int* day, int* month, int* year) {
  std::tm now = LocalNow();
  *day = now.tm_mday;
  *month = now.tm_mon + 1;
  *year = now.tm_year + 1900;
}

void NowParts(int* hour, int* minute, int* second) {
  std::tm now = LocalNow();
  *hour = now.tm_hour;
  *minute = now.tm_min;
  // A leap second is shown as 59 so the text keeps its two digits.
  *second = now.tm_sec > 59 ? 59 : now.tm_sec;
}

std::string FtnDateTimeNow() {
  std::tm now = LocalNow();
  return FtnDateTimeOf(now.tm_mday, now.tm_mon + 1, now.tm_year + 1900, now.tm_hour, now.tm_min,
                       now.tm_sec > 59 ? 59 : now.tm_sec);
}

std::string FtnDateTimeOf(int day, int month, int year, int hour, int minute, int second) {
  // The year shows its last two digits (characters 3 and 4 of a four-digit year). A month outside
  // 1..12 has no abbreviation and shows as "???" so the text keeps its shape.
  const char* month_text = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  return TwoDigits(day) + " " + month_text + " " + TwoDigits(std::abs(year % 100)) + "  " +
         TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
}

FtnDateParts ReadFtnDateTime(std::string_view text) {
  FtnDateParts canonical;
  if (ReadCanonicalDate(text, &canonical)) return canonical;
  static const CharSet kDelimiters(" :");
  const std::string upper = UpperText(text);
  FtnDateParts p;
  p.day = TextInt(NthWord(1, upper, kDelimiters));
  if (upper.size() >= 6) {
    const std::string_view abbreviation = std::string_view(upper).substr(3, 3);
    for (int m = 0; m < 12; ++m) {
      if (UpperText(kMonths[m]) == abbreviation) p.month = m + 1;
    }
  }
  const int64_t year = TextInt(NthWord(3, upper, kDelimiters));
  const int64_t full_year = year + (year < 81 ? 2000 : 1900);
  p.year = static_cast<int>(full_year > INT32_MAX ? INT32_MAX : full_year);
  p.hour = TextInt(NthWord(4, upper, kDelimiters));
  p.minute = TextInt(NthWord(5, upper, kDelimiters));
  p.second = TextInt(NthWord(6, upper, kDelimiters));
  p.weekday = DayOfWeekOf(p.year, p.month, p.day);
  return p;
}

int DayOfWeekOf(int year, int month, int day) {
  // Computed in 64 bits so that any values read from a damaged date stay defined; the result is
  // brought into 0..6 even when the sum is negative.
  const int64_t y = static_cast<int64_t>(year) + (static_cast<int64_t>(month) - 14) / 12;
  const int64_t m =
      static_cast<int64_t>(month) + 10 - ((static_cast<int64_t>(month) + 10) / 13) * 12;
  const int64_t s = (13 * m - 1) / 5 + day + 77 + (5 * (y % 100)) / 4 + y / 400 - 2 * (y / 100);
  return static_cast<int>(((s % 7) + 7) % 7);
}

}  // namespace tv
