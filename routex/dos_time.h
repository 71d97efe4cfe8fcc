// The DOS packed date and time of a node's lastSeen: low 16 bits hour * 2048 + minute * 32 +
// second / 2, high 16 bits (year - 1980) * 512 + month * 32 + day.
#ifndef TRELVANE_ROUTEX_DOS_TIME_H_
#define TRELVANE_ROUTEX_DOS_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::routex {

// The packed form of a message's FidoNet date text. A field outside what its bits can hold
// (a month of 13, a year before 1980, an hour of 99 from a broken date) is stored as 0 instead of
// spilling into its neighbours.
uint32_t PackFtnDate(std::string_view ftn_date_text);
uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);

// The first nine characters of the FidoNet date text of a packed value ("05 Mar 99"). A month
// outside 1..12 (only a damaged or foreign database holds one) is shown as "???".
std::string DosDateText9(uint32_t packed);

}  // namespace tv::routex

#endif  // TRELVANE_ROUTEX_DOS_TIME_H_
