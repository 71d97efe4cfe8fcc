// The JAM message base format (revision 1), byte by byte: the constants of the four files and
// explicit little-endian codecs for the fixed header, the message headers and their subfields.
// Nothing here touches a file.
//
//   .jhr  1024-byte fixed header, then message headers (76 bytes + SubfieldLen bytes of subfields)
//   .jdt  message texts, concatenated
//   .jdx  8 bytes per message number: UserCRC u32, HdrOffset u32 (both 0xFFFFFFFF: no header)
//   .jlr  16 bytes per user: UserCRC, UserID, LastReadMsg, HighReadMsg
#ifndef TRELVANE_KERNEL_MSGBASE_JAM_FORMAT_H_
#define TRELVANE_KERNEL_MSGBASE_JAM_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trelvane/le_codec.h"

namespace tv::kernel::jam {

inline constexpr uint32_t kSignature = 0x004D414A;  // "JAM\0" read as u32le
inline constexpr uint16_t kRevision = 1;
inline constexpr size_t kFixedHeaderSize = 1024;
inline constexpr size_t kFixedFieldsSize = 24;  // the defined part of the fixed header
inline constexpr size_t kMsgHeaderSize = 76;
inline constexpr size_t kSubfieldHeaderSize = 8;
inline constexpr size_t kIndexRecordSize = 8;
inline constexpr size_t kLastReadRecordSize = 16;
inline constexpr uint32_t kNoCrc = 0xFFFFFFFF;     // no name, no MSGID, no password
inline constexpr uint32_t kNoHeader = 0xFFFFFFFF;  // an index record without a header
inline constexpr size_t kReplyToOffset = 24;       // ReplyTo, Reply1st, ReplyNext follow
inline constexpr size_t kAttributeOffset = 52;     // of Attribute inside a message header
inline constexpr size_t kTxtLenOffset = 64;        // of TxtLen inside a message header

// Message attribute bits.
enum Attribute : uint32_t {
  kAttrLocal = 0x00000001,
  kAttrInTransit = 0x00000002,
  kAttrPrivate = 0x00000004,
  kAttrRead = 0x00000008,
  kAttrSent = 0x00000010,
  kAttrKillSent = 0x00000020,
  kAttrArchiveSent = 0x00000040,
  kAttrHold = 0x00000080,
  kAttrCrash = 0x00000100,
  kAttrImmediate = 0x00000200,
  kAttrDirect = 0x00000400,
  kAttrGate = 0x00000800,
  kAttrFileRequest = 0x00001000,
  kAttrFileAttach = 0x00002000,
  kAttrTruncFile = 0x00004000,
  kAttrKillFile = 0x00008000,
  kAttrReceiptReq = 0x00010000,
  kAttrConfirmReq = 0x00020000,
  kAttrOrphan = 0x00040000,
  kAttrFpu = 0x00400000,
  kAttrTypeLocal = 0x00800000,
  kAttrTypeEcho = 0x01000000,
  kAttrTypeNet = 0x02000000,
  kAttrNoDisp = 0x20000000,
  kAttrLocked = 0x40000000,
  kAttrDeleted = 0x80000000,
};

// Subfield LoIDs (HiID is always 0).
enum SubfieldId : uint16_t {
  kSfOAddress = 0,
  kSfDAddress = 1,
  kSfSenderName = 2,
  kSfReceiverName = 3,
  kSfMsgId = 4,
  kSfReplyId = 5,
  kSfSubject = 6,
  kSfPid = 7,
  kSfTrace = 8,
  kSfEnclosedFile = 9,
  kSfEnclosedFileWAlias = 10,
  kSfEnclosedFreq = 11,
  kSfEnclosedFileWCard = 12,
  kSfEnclosedIndirectFile = 13,
  kSfEmbinDat = 1000,
  kSfFtsKludge = 2000,
  kSfSeenBy2D = 2001,
  kSfPath2D = 2002,
  kSfFlags = 2003,
  kSfTzUtcInfo = 2004,
};

struct FixedHeader {
  uint32_t signature = kSignature;
  uint32_t date_created = 0;
  uint32_t mod_counter = 0;
  uint32_t active_msgs = 0;
  uint32_t password_crc = kNoCrc;
  uint32_t base_msg_num = 1;
};

struct MsgHeader {
  uint32_t signature = kSignature;
  uint16_t revision = kRevision;
  uint16_t reserved_word = 0;
  uint32_t subfield_len = 0;
  uint32_t times_read = 0;
  uint32_t msgid_crc = kNoCrc;
  uint32_t reply_crc = kNoCrc;
  uint32_t reply_to = 0;
  uint32_t reply_1st = 0;
  uint32_t reply_next = 0;
  uint32_t date_written = 0;
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t message_number = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t offset = 0;
  uint32_t txt_len = 0;
  uint32_t password_crc = kNoCrc;
  uint32_t cost = 0;
};

struct Subfield {
  uint16_t lo_id = 0;
  uint16_t hi_id = 0;
  std::string data;
};

struct IndexRecord {
  uint32_t user_crc = kNoCrc;
  uint32_t header_offset = kNoHeader;
};

using tv::GetU16;
using tv::GetU32;
using tv::PutU16;
using tv::PutU32;
void AppendU16(std::string* out, uint16_t v);
void AppendU32(std::string* out, uint32_t v);

// The first kFixedFieldsSize bytes of the fixed header (the reserved rest is left as it is on
// disk); Decode needs at least kFixedFieldsSize bytes.
std::string EncodeFixedFields(const FixedHeader& h);
bool DecodeFixedFields(std::string_view bytes, FixedHeader* h);

// Exactly kMsgHeaderSize bytes; Decode needs at least that many and does not check the signature.
void EncodeMsgHeader(const MsgHeader& h, std::string* out);
bool DecodeMsgHeader(std::string_view bytes, MsgHeader* h);

void EncodeSubfields(const std::vector<Subfield>& fields, std::string* out);
// Decodes subfields filling `bytes` exactly. False with *bad_offset (from the start of `bytes`) at
// the first subfield whose header or data runs past the end.
bool DecodeSubfields(std::string_view bytes, std::vector<Subfield>* fields, size_t* bad_offset);

void EncodeIndexRecord(const IndexRecord& r, std::string* out);
IndexRecord DecodeIndexRecord(const uint8_t* p);  // kIndexRecordSize bytes

// The JAM CRC-32: reflected polynomial 0xEDB88320, start 0xFFFFFFFF, no final XOR, over the text
// with only A-Z folded to a-z. "" gives 0xFFFFFFFF.
uint32_t JamCrc(std::string_view text);

}  // namespace tv::kernel::jam

#endif  // TRELVANE_KERNEL_MSGBASE_JAM_FORMAT_H_
