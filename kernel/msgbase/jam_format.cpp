/*
 * Turns JAM structures into little-endian bytes and back, without touching any file. Encoders
 * append each field in on-disk order to a string the caller owns. Decoders first check that enough
 * bytes are present, return false if not, and then read each field at its fixed offset. The
 * subfield decoder walks a run of length-prefixed records and reports where the first one that
 * overruns begins.
 */
#include "kernel/msgbase/jam_format.h"

namespace tv::kernel::jam {

void AppendU16(std::string* out, uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  out->append(reinterpret_cast<const char*>(b), 2);
}

void AppendU32(std::string* out, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}

std::string EncodeFixedFields(const FixedHeader& h) {
  std::string out;
  out.reserve(kFixedFieldsSize);
  for (uint32_t v :
       {h.signature, h.date_created, h.mod_counter, h.active_msgs, h.password_crc, h.base_msg_num})
    AppendU32(&out, v);
  return out;
}

bool DecodeFixedFields(std::string_view bytes, FixedHeader* h) {
  if (bytes.size() < kFixedFieldsSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  h->signature = GetU32(p);
  h->date_created = GetU32(p + 4);
  h->mod_counter = GetU32(p + 8);
  h->active_msgs = GetU32(p + 12);
  h->password_crc = GetU32(p + 16);
  h->base_msg_num = GetU32(p + 20);
  return true;
}

void EncodeMsgHeader(const MsgHeader& h, std::string* out) {
  AppendU32(out, h.signature);
  AppendU16(out, h.revision);
  AppendU16(out, h.reserved_word);
  // Same order as the table in DecodeMsgHeader; the 8 bytes before these 17 fields bring the total
  // to exactly kMsgHeaderSize.
  for (uint32_t v :
       {h.subfield_len, h.times_read, h.msgid_crc, h.reply_crc, h.reply_to, h.reply_1st,
        h.reply_next, h.date_written, h.date_received, h.date_processed, h.message_number,
        h.attribute, h.attribute2, h.offset, h.txt_len, h.password_crc, h.cost})
    AppendU32(out, v);
}

bool DecodeMsgHeader(std::string_view bytes, MsgHeader* h) {
  if (bytes.size() < kMsgHeaderSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  h->signature = GetU32(p);
  h->revision = GetU16(p + 4);
  h->reserved_word = GetU16(p + 6);
  uint32_t* fields[] = {&h->subfield_len,  &h->times_read,     &h->msgid_crc,      &h->reply_crc,
                        &h->reply_to,      &h->reply_1st,      &h->reply_next,     &h->date_written,
                        &h->date_received, &h->date_processed, &h->message_number, &h->attribute,
                        &h->attribute2,    &h->offset,         &h->txt_len,        &h->password_crc,
                        &h->cost};
  // Fields start after the signature, revision and reserved word; the 17th ends at 8 + 17*4 = 76,
  // so the size check above covers every read.
  size_t at = 8;
  for (uint32_t* f : fields) {
    *f = GetU32(p + at);
    at += 4;
  }
  return true;
}

void EncodeSubfields(const std::vector<Subfield>& fields, std::string* out) {
  for (const Subfield& f : fields) {
    AppendU16(out, f.lo_id);
    AppendU16(out, f.hi_id);
    AppendU32(out, static_cast<uint32_t>(f.data.size()));
    out->append(f.data);
  }
}

bool DecodeSubfields(std::string_view bytes, std::vector<Subfield>* fields, size_t* bad_offset) {
  size_t at = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  while (at < bytes.size()) {
    if (bytes.size() - at < kSubfieldHeaderSize) {
      *bad_offset = at;
      return false;
    }
    Subfield f;
    f.lo_id = GetU16(p + at);
    f.hi_id = GetU16(p + at + 2);
    uint32_t len = GetU32(p + at + 4);
    // Compared against the bytes left after the 8-byte subfield header, so a huge len cannot
    // overflow at + 8 + len; e.g. 20 bytes with len 13 at offset 0 leave 12, so it fails with
    // *bad_offset = 0.
    if (len > bytes.size() - at - kSubfieldHeaderSize) {
      *bad_offset = at;
      return false;
    }
    f.data.assign(bytes.substr(at + kSubfieldHeaderSize, len));
    fields->push_back(std::move(f));
    // Lands on the next subfield header; a run that fills bytes exactly ends with at == size.
    at += kSubfieldHeaderSize + len;
  }
  return true;
}

void EncodeIndexRecord(const IndexRecord& r, std::string* out) {
  AppendU32(out, r.user_crc);
  AppendU32(out, r.header_offset);
}

// Reads 8 bytes without a length check, so the caller must hand in a whole record.
IndexRecord DecodeIndexRecord(const uint8_t* p) {
  return IndexRecord{GetU32(p), GetU32(p + 4)};
}

}  // namespace tv::kernel::jam
