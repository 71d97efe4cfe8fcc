// A message as FidoNet text lines <-> the JAM way of keeping it (subfields, text, attribute bits),
// and the small FidoNet text helpers the bases share (addresses, dates, attribute words).
//
// Lines -> JAM: the kludges before the first body line become subfields (MSGID, REPLY, PID, TZUTC,
// FLAGS; INTL/FMPT/TOPT fold into the addresses; every other one is an FTSKLUDGE); the SEEN-BY and
// PATH lines at the end become SEENBY2D and PATH2D; everything between is the text, CR after each
// line. JAM -> lines, in the usual order: INTL, FMPT, TOPT (netmail), MSGID, REPLY, PID, TZUTC,
// FLAGS, the FTSKLUDGEs, the text, SEEN-BY lines, PATH lines.
#ifndef TRELVANE_KERNEL_MSGBASE_FTS_JAM_TEXT_H_
#define TRELVANE_KERNEL_MSGBASE_FTS_JAM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/msgbase/jam_format.h"
#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

// "z:n/f[.p][@domain]" with every part a decimal number; false for anything else.
bool ParseFtnAddress(std::string_view text, FtnAddress* out);
// "z:n/f" and ".p" when the point is not 0.
std::string FormatFtnAddress(const FtnAddress& a);

// "DD Mon YY  HH:MM:SS" (the day may be blank-filled, the seconds may be missing) <-> seconds since
// 1970 of that wall-clock time. False for a text that is not a valid date.
bool DateTextToSeconds(std::string_view text, uint32_t* seconds);
std::string SecondsToDateText(uint32_t seconds);

// Lines split at CR (LF bytes dropped, a final CR ends the last line rather than starting one).
std::vector<std::string> SplitCrLines(std::string_view text);
// The same, appended to *lines.
void AppendCrLines(std::string_view text, std::vector<std::string>* lines);
// The same, replacing *lines; the strings already there are reused for their room.
void SplitCrLinesOver(std::string_view text, std::vector<std::string>* lines);
// The same from line `from` on (the lines before it stay).
void SplitCrLinesFrom(std::string_view text, size_t from, std::vector<std::string>* lines);

// FTS attribute word bits <-> JAM attribute bits (only the bits that exist in both).
uint32_t FtsToJamAttributes(uint32_t fts);
uint32_t JamToFtsAttributes(uint32_t jam);
// The JAM bits that FtsToJamAttributes can set.
uint32_t JamBitsFromFts();

struct JamContent {
  std::vector<jam::Subfield> subfields;
  std::string text;
  uint32_t attribute = 0;
  uint32_t msgid_crc = jam::kNoCrc;
  uint32_t reply_crc = jam::kNoCrc;
  uint32_t receiver_crc = jam::kNoCrc;
};

JamContent StoredToJam(const StoredMessage& message);
// The same into *out, whose buffers are reused.
void StoredToJam(const StoredMessage& message, JamContent* out);
// Fills names, subject, addresses, attributes, netmail and lines of *out (not the number or date).
void JamToStored(const std::vector<jam::Subfield>& subfields, std::string_view text,
                 uint32_t attribute, StoredMessage* out);
// Subfields that the lines do not carry (TRACE, enclosed files, unknown ids): kept when a message
// is written back.
bool IsOpaqueSubfield(uint16_t lo_id);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_FTS_JAM_TEXT_H_
