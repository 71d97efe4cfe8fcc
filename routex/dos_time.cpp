/*
 * Packs calendar fields into the 32-bit DOS date and time word, and turns a packed word back into
 * nine characters of FidoNet date text.
 */
#include "routex/dos_time.h"

#include "trelvane/ftn_date.h"

namespace tv::routex {

namespace {

uint32_t Field(int value, int low, int high) {
  // A value out of range becomes 0, and one in range is stored as its offset from low. The bounds
  // are the bit widths, not the calendar, so a month of 0 or 14 passes.
  return value < low || value > high ? 0u : static_cast<uint32_t>(value - low);
}

}  // namespace

uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // For 5 March 1999 the high half is (19 << 9) | (3 << 5) | 5 = 9829.
  uint32_t date =
      (Field(year, 1980, 1980 + 127) << 9) | (Field(month, 0, 15) << 5) | Field(day, 0, 31);
  uint32_t time =
      (Field(hour, 0, 31) << 11) | (Field(minute, 0, 63) << 5) | Field(second / 2, 0, 31);
  return (date << 16) | time;
}

uint32_t PackFtnDate(std::string_view ftn_date_text) {
  FtnDateParts p = ReadFtnDateTime(ftn_date_text);
  return PackDosDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

std::string DosDateText9(uint32_t packed) {
  uint32_t date = packed >> 16;
  int day = static_cast<int>(date & 31);
  int month = static_cast<int>((date >> 5) & 15);
  int year = 1980 + static_cast<int>(date >> 9);
  if (month >= 1 && month <= 12) {
    uint32_t time = packed & 0xFFFF;
    return FtnDateTimeOf(day, month, year, static_cast<int>(time >> 11),
                         static_cast<int>((time >> 5) & 63), static_cast<int>(time & 31) * 2)
        .substr(0, 9);
  }
  std::string text;
  text += static_cast<char>('0' + day / 10);
  text += static_cast<char>('0' + day % 10);
  text += " ??? ";
  text += static_cast<char>('0' + (year / 10) % 10);
  text += static_cast<char>('0' + year % 10);
  return text;
}

}  // namespace tv::routex
