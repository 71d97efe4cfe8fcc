// The Squish message base format, byte by byte: the constants of its three files and explicit
// little-endian codecs for the base header, the frame header, the message header (XMSG) and the
// index records. Nothing here touches a file (doc/formats/squish.md).
//
//   .sqd  256-byte base header, then frames: a 28-byte frame header and frame_length bytes, of
//         which msg_length are used: the 238-byte XMSG, clen bytes of control information (the
//         kludges, each after a 0x01, no line ends), the text (CR line ends).
//         Messages are a doubly linked chain from begin_frame to last_frame; deleted ones a second
//         chain from free_frame to last_free_frame, reused for new messages that fit.
//   .sqi  12 bytes per message in message order: frame offset, UMSGID, hash of the to-name
//   .sql  4 bytes per user: the UMSGID of the last message read
#ifndef TRELVANE_KERNEL_MSGBASE_SQUISH_FORMAT_H_
#define TRELVANE_KERNEL_MSGBASE_SQUISH_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trelvane/address.h"

namespace tv::kernel::squish {

inline constexpr size_t kBaseHeaderSize = 256;
inline constexpr size_t kFrameHeaderSize = 28;
inline constexpr size_t kXmsgSize = 238;
inline constexpr size_t kIndexRecordSize = 12;
inline constexpr size_t kLastReadRecordSize = 4;
inline constexpr uint32_t kFrameId = 0xAFAE4453;
inline constexpr uint32_t kNullFrame = 0;
inline constexpr uint16_t kFrameNormal = 0;
inline constexpr uint16_t kFrameFree = 1;
inline constexpr uint16_t kFrameUpdate = 3;  // being rewritten by another program
// In an index record's hash: the message was received.
inline constexpr uint32_t kIndexMsgRead = 0x80000000;
inline constexpr size_t kFromSize = 36, kToSize = 36, kSubjectSize = 72, kFtscDateSize = 20;
inline constexpr size_t kReplies = 9;
// Offsets inside a frame header of its links, for the 4-byte changes of a chain.
inline constexpr size_t kNextFrameOffset = 4;
inline constexpr size_t kPrevFrameOffset = 8;

// XMSG attribute bits above the FTS attribute word (whose 16 bits it keeps as they are).
inline constexpr uint32_t kAttrScanned = 0x00010000;
inline constexpr uint32_t kAttrUmsgid = 0x00020000;  // the XMSG's umsgid field is set
inline constexpr uint32_t kAttrFtsMask = 0x0000FFFF;
inline constexpr uint32_t kAttrRead = 0x0004;  // FTS Received

struct BaseHeader {
  uint16_t len = kBaseHeaderSize;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 1;  // the next UMSGID to give
  std::string base;  // the base's name (up to 79 bytes)
  uint32_t begin_frame = 0, last_frame = 0, free_frame = 0, last_free_frame = 0;
  uint32_t end_frame = kBaseHeaderSize;
  uint32_t max_msg = 0;
  uint16_t keep_days = 0;
  uint16_t sz_sqhdr = kFrameHeaderSize;
  bool operator==(const BaseHeader&) const = default;
};

struct FrameHeader {
  uint32_t id = kFrameId;
  uint32_t next_frame = 0, prev_frame = 0;
  uint32_t frame_length = 0;  // bytes after the frame header
  uint32_t msg_length = 0;    // of those, used by XMSG, control information and text
  uint32_t clen = 0;          // of those, the control information
  uint16_t frame_type = kFrameNormal;
};

// DOS date and time words, as Squish keeps the dates of a message.
struct DosStamp {
  uint16_t date = 0;  // day 0-4, month 5-8, year-1980 9-15
  uint16_t time = 0;  // seconds/2 0-4, minute 5-10, hour 11-15
};

struct Xmsg {
  uint32_t attr = 0;
  std::string from, to, subject;  // without the NUL padding
  FtnAddress orig, dest;
  DosStamp written, arrived;
  int16_t utc_offset = 0;
  uint32_t reply_to = 0;
  uint32_t replies[kReplies] = {};
  uint32_t umsgid = 0;
  std::string ftsc_date;  // "DD Mon YY  HH:MM:SS", up to 19 bytes
};

struct IndexRecord {
  uint32_t offset = 0;
  uint32_t umsgid = 0;
  uint32_t hash = 0;
};

void DecodeBaseHeader(const uint8_t* p, BaseHeader* out);
// Writes kBaseHeaderSize bytes; the reserved parts are zero.
void EncodeBaseHeader(const BaseHeader& h, uint8_t* p);
void DecodeFrameHeader(const uint8_t* p, FrameHeader* out);
void EncodeFrameHeader(const FrameHeader& h, uint8_t* p);
void DecodeXmsg(const uint8_t* p, Xmsg* out);
// Names and texts longer than their fields are cut, leaving room for the NUL.
void EncodeXmsg(const Xmsg& m, uint8_t* p);
IndexRecord DecodeIndexRecord(const uint8_t* p);
void EncodeIndexRecord(const IndexRecord& r, uint8_t* p);

// The index's hash of a to-name: ASCII letters folded to lower case, the top bit left clear.
uint32_t NameHash(std::string_view to_name);

// Seconds since 1970 of a wall-clock time <-> its DOS stamp (years 1980-2107; 0 for none).
DosStamp SecondsToDos(uint32_t seconds);
uint32_t DosToSeconds(DosStamp stamp);

}  // namespace tv::kernel::squish

#endif  // TRELVANE_KERNEL_MSGBASE_SQUISH_FORMAT_H_
