/*
 * Converts the Squish base header, frame header, XMSG and index record between little-endian byte
 * buffers at fixed offsets and the structs declared in the header, using the
 * GetU16/GetU32/PutU16/PutU32 codecs. Each decoder reads from, and each encoder writes into, a
 * caller's buffer that must hold at least that record's size; nothing here checks a length. Text
 * fields are NUL-padded on disk and plain strings in memory. The to-name hash and the DOS stamp
 * conversions sit beside the codecs; both stamp directions work in UTC, through gmtime_r and
 * timegm.
 */
#include "kernel/msgbase/squish_format.h"

#include <cstring>
#include <ctime>

#include "trelvane/le_codec.h"

namespace tv::kernel::squish {

namespace {

// A NUL-padded text field: the bytes before the first NUL.
std::string GetText(const uint8_t* p, size_t size) {
  const void* nul = std::memchr(p, 0, size);
  // A field with no NUL at all yields all size bytes, so a full-width name still decodes whole.
  size_t n = nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// At most size-1 bytes of text, then NULs up to size.
void PutText(uint8_t* p, size_t size, std::string_view text) {
  std::memset(p, 0, size);
  // Leaves at least the last byte NUL, so size must be at least 1; a 36-byte from field keeps 35
  // bytes of a longer name.
  std::memcpy(p, text.data(), std::min(text.size(), size - 1));
}

void GetAddr(const uint8_t* p, FtnAddress* a) {
  // Each address part is stored as 16 bits, so PutAddr keeps only the low 16 bits of each part.
  a->zone = GetU16(p);
  a->net = GetU16(p + 2);
  a->node = GetU16(p + 4);
  a->point = GetU16(p + 6);
}

void PutAddr(uint8_t* p, const FtnAddress& a) {
  PutU16(p, static_cast<uint16_t>(a.zone));
  PutU16(p + 2, static_cast<uint16_t>(a.net));
  PutU16(p + 4, static_cast<uint16_t>(a.node));
  PutU16(p + 6, static_cast<uint16_t>(a.point));
}

}  // namespace

void DecodeBaseHeader(const uint8_t* p, BaseHeader* h) {
  // Bytes 2-3 are skipped, and so are bytes 132 to 255; the encoder writes zeros there.
  h->len = GetU16(p);
  h->num_msg = GetU32(p + 4);
  h->high_msg = GetU32(p + 8);
  h->skip_msg = GetU32(p + 12);
  h->high_water = GetU32(p + 16);
  h->uid = GetU32(p + 20);
  h->base = GetText(p + 24, 80);
  h->begin_frame = GetU32(p + 104);
  h->last_frame = GetU32(p + 108);
  h->free_frame = GetU32(p + 112);
  h->last_free_frame = GetU32(p + 116);
  h->end_frame = GetU32(p + 120);
  h->max_msg = GetU32(p + 124);
  h->keep_days = GetU16(p + 128);
  h->sz_sqhdr = GetU16(p + 130);
}

void EncodeBaseHeader(const BaseHeader& h, uint8_t* p) {
  // Zeroing first fills the skipped bytes 2-3 and the reserved tail from 132 to kBaseHeaderSize.
  std::memset(p, 0, kBaseHeaderSize);
  PutU16(p, h.len);
  PutU32(p + 4, h.num_msg);
  PutU32(p + 8, h.high_msg);
  PutU32(p + 12, h.skip_msg);
  PutU32(p + 16, h.high_water);
  PutU32(p + 20, h.uid);
  PutText(p + 24, 80, h.base);
  PutU32(p + 104, h.begin_frame);
  PutU32(p + 108, h.last_frame);
  PutU32(p + 112, h.free_frame);
  PutU32(p + 116, h.last_free_frame);
  PutU32(p + 120, h.end_frame);
  PutU32(p + 124, h.max_msg);
  PutU16(p + 128, h.keep_days);
  PutU16(p + 130, h.sz_sqhdr);
}

void DecodeFrameHeader(const uint8_t* p, FrameHeader* h) {
  h->id = GetU32(p);
  h->next_frame = GetU32(p + 4);
  h->prev_frame = GetU32(p + 8);
  h->frame_length = GetU32(p + 12);
  h->msg_length = GetU32(p + 16);
  h->clen = GetU32(p + 20);
  // Only 26 bytes are read; the last two of the 28-byte header are padding.
  h->frame_type = GetU16(p + 24);
}

void EncodeFrameHeader(const FrameHeader& h, uint8_t* p) {
  PutU32(p, h.id);
  PutU32(p + 4, h.next_frame);
  PutU32(p + 8, h.prev_frame);
  PutU32(p + 12, h.frame_length);
  PutU32(p + 16, h.msg_length);
  PutU32(p + 20, h.clen);
  PutU16(p + 24, h.frame_type);
  // Fills the two padding bytes so that exactly kFrameHeaderSize bytes are written.
  PutU16(p + 26, 0);
}

// XMSG: attr 0, from 4, to 40, subject 76, orig 148, dest 156, date written 164, date arrived
// 168, utc offset 172, reply-to 174, replies 178, umsgid 214, FTS-0001 date 218.
void DecodeXmsg(const uint8_t* p, Xmsg* m) {
  m->attr = GetU32(p);
  m->from = GetText(p + 4, kFromSize);
  m->to = GetText(p + 40, kToSize);
  m->subject = GetText(p + 76, kSubjectSize);
  GetAddr(p + 148, &m->orig);
  GetAddr(p + 156, &m->dest);
  m->written = {GetU16(p + 164), GetU16(p + 166)};
  m->arrived = {GetU16(p + 168), GetU16(p + 170)};
  // Reinterprets the stored word as signed, so 0xFFC4 decodes to -60.
  m->utc_offset = static_cast<int16_t>(GetU16(p + 172));
  m->reply_to = GetU32(p + 174);
  // Nine replies of 4 bytes fill offsets 178 to 213, right before umsgid at 214.
  for (size_t i = 0; i < kReplies; ++i) m->replies[i] = GetU32(p + 178 + 4 * i);
  m->umsgid = GetU32(p + 214);
  m->ftsc_date = GetText(p + 218, kFtscDateSize);
}

void EncodeXmsg(const Xmsg& m, uint8_t* p) {
  PutU32(p, m.attr);
  PutText(p + 4, kFromSize, m.from);
  PutText(p + 40, kToSize, m.to);
  PutText(p + 76, kSubjectSize, m.subject);
  PutAddr(p + 148, m.orig);
  PutAddr(p + 156, m.dest);
  PutU16(p + 164, m.written.date);
  PutU16(p + 166, m.written.time);
  PutU16(p + 168, m.arrived.date);
  PutU16(p + 170, m.arrived.time);
  PutU16(p + 172, static_cast<uint16_t>(m.utc_offset));
  PutU32(p + 174, m.reply_to);
  for (size_t i = 0; i < kReplies; ++i) PutU32(p + 178 + 4 * i, m.replies[i]);
  PutU32(p + 214, m.umsgid);
  PutText(p + 218, kFtscDateSize, m.ftsc_date);
}

IndexRecord DecodeIndexRecord(const uint8_t* p) {
  return IndexRecord{GetU32(p), GetU32(p + 4), GetU32(p + 8)};
}

void EncodeIndexRecord(const IndexRecord& r, uint8_t* p) {
  PutU32(p, r.offset);
  PutU32(p + 4, r.umsgid);
  PutU32(p + 8, r.hash);
}

// Each byte shifts the hash four bits on; the top nibble that falls out is folded back in twice,
// once eight bits down and once where it was.
uint32_t NameHash(std::string_view to_name) {
  // Stops at an embedded NUL and folds only A-Z, so other bytes hash as they are; for "AB": 'a'
  // (97), then 97*16 + 98 = 1650.
  uint32_t hash = 0;
  for (char ch : to_name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    hash = (hash << 4) + c;
    uint32_t g = hash & 0xF0000000u;
    if (g != 0) hash |= (g >> 24) | g;
  }
  // Bit 31 is cleared because the index keeps kIndexMsgRead in that bit of the hash.
  return hash & 0x7FFFFFFFu;
}

DosStamp SecondsToDos(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // Years outside 1980-2107 (tm_year 80-207, the range of the 7-bit year field) give an all-zero
  // stamp, which DosToSeconds turns back into 0.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) return DosStamp{};
  DosStamp s;
  // For 2000-01-02 03:04:06: date = 2 | 1<<5 | 20<<9 = 10274, time = 3 | 4<<5 | 3<<11 = 6275; odd
  // seconds are rounded down to even.
  s.date = static_cast<uint16_t>(tm.tm_mday | ((tm.tm_mon + 1) << 5) | ((tm.tm_year - 80) << 9));
  s.time = static_cast<uint16_t>((tm.tm_sec / 2) | (tm.tm_min << 5) | (tm.tm_hour << 11));
  return s;
}

uint32_t DosToSeconds(DosStamp s) {
  struct tm tm {};
  tm.tm_mday = s.date & 0x1F;
  tm.tm_mon = ((s.date >> 5) & 0x0F) - 1;
  tm.tm_year = (s.date >> 9) + 80;
  // A 5-bit count of two-second steps can reach 62, which is why seconds above 59 are rejected
  // below.
  tm.tm_sec = (s.time & 0x1F) * 2;
  tm.tm_min = (s.time >> 5) & 0x3F;
  tm.tm_hour = s.time >> 11;
  // A zero stamp fails here on day 0, so it maps to 0 just as SecondsToDos produces it for
  // out-of-range times.
  if (tm.tm_mday < 1 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return 0;
  // Uses timegm so that the fields count as UTC, matching the gmtime_r in SecondsToDos.
  time_t t = timegm(&tm);
  return t < 0 ? 0 : static_cast<uint32_t>(t);
}

}  // namespace tv::kernel::squish
