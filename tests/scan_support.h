// Helpers of the scan tests: an independent reader and writer of JAM bases and *.MSG files,
// written from the published byte layouts and sharing no code with the kernel's bases, so that
// what the kernel writes is checked by other code and what it reads was made by other code.
#ifndef TRELVANE_TESTS_SCAN_SUPPORT_H_
#define TRELVANE_TESTS_SCAN_SUPPORT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "tests/support/harness.h"

namespace tv::test {

// JAM CRC-32 computed bit by bit (no table): lower-case A-Z, start 0xFFFFFFFF, no final XOR.
uint32_t BitwiseJamCrc(const std::string& text);

struct JamSub {
  uint16_t id = 0;
  std::string data;
  bool operator==(const JamSub&) const = default;
};

// One message as found through the index.
struct JamMsg {
  uint32_t number = 0;
  uint32_t header_offset = 0;
  uint32_t index_crc = 0;
  uint32_t msgid_crc = 0, reply_crc = 0, attribute = 0, date_written = 0;
  uint32_t reply_to = 0, reply_1st = 0, reply_next = 0;  // the reply links
  uint32_t text_offset = 0, text_len = 0;
  std::string header_bytes;  // fixed part and subfields as on disk
  std::vector<JamSub> subs;
  std::string text;
  std::string Sub(uint16_t id) const;  // the first subfield with that id, "" when none
  std::vector<std::string> Subs(uint16_t id) const;
};

struct JamImage {
  uint32_t mod_counter = 0, active = 0, base_number = 0;
  std::map<uint32_t, JamMsg> live;  // by number, deleted ones left out
  std::vector<uint32_t> deleted;    // numbers whose index record or header says deleted
};

// Every message of a base that can be read, in number order, through the kernel's own base code.
std::vector<kernel::StoredMessage> ReadBase(kernel::BaseType type, const fs::path& path);

// Reads a whole base strictly; false with *error on anything that breaks the format (a header
// without signature or revision 1, a number that differs from its index position, subfields that
// do not fill SubfieldLen exactly, text out of range, an index CRC that is not the CRC of the
// receiver name, an MSGID CRC that is not the CRC of the MSGID subfield).
bool ReadJamBase(const fs::path& base, JamImage* out, std::string* error);

// A message as other JAM software writes it.
struct JamInput {
  std::string from = "Ivan Petrov", to = "All", subject = "Hello";
  uint32_t date = 1700000000;
  uint32_t arrived = 0;             // DateProcessed: when a tosser stored it (0: not given)
  uint32_t attribute = 0x01000000;  // TYPEECHO
  std::vector<JamSub> subs;         // after sender, receiver and subject
  std::string text;                 // CR line ends
};
// Writes a new base (all four files) with these messages numbered from 1.
void WriteJamBase(const fs::path& base, const std::vector<JamInput>& messages);
// Appends one message to a base written by WriteJamBase (header, index, counters).
void AppendJamMessage(const fs::path& base, const JamInput& message);

// A stored-message file.
struct MsgFile {
  std::string from, to, subject, date = "13 Dec 26  20:00:00";
  uint16_t orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0;
  uint16_t orig_zone = 0, dest_zone = 0, orig_point = 0, dest_point = 0;
  uint16_t reply_to = 0, attribute = 0;
  uint16_t next_reply = 0;  // read only: EncodeMsg writes 0
  std::string text;         // up to the NUL, CR line ends
};
std::string EncodeMsg(const MsgFile& m);
bool DecodeMsg(const std::string& bytes, MsgFile* out);

// Plain helpers.
std::string JoinCr(const std::vector<std::string>& lines);  // each line followed by CR

}  // namespace tv::test

#endif  // TRELVANE_TESTS_SCAN_SUPPORT_H_
