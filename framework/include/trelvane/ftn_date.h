// The FidoNet date text "DD Mon YY  HH:MM:SS" and the clock.
#ifndef TRELVANE_FTN_DATE_H_
#define TRELVANE_FTN_DATE_H_

#include <string>
#include <string_view>

namespace tv {

struct FtnDateParts {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};

void TodayParts(int* day, int* month, int* year);
void NowParts(int* hour, int* minute, int* second);
std::string FtnDateTimeNow();
std::string FtnDateTimeOf(int day, int month, int year, int hour, int minute, int second);
FtnDateParts ReadFtnDateTime(std::string_view text);
int DayOfWeekOf(int year, int month, int day);  // 0 Sunday .. 6 Saturday

}  // namespace tv

#endif  // TRELVANE_FTN_DATE_H_
