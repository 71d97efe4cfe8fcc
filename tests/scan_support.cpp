// The helpers of the scan tests (scan_support.h).
#include "tests/scan_support.h"

namespace tv::test {

namespace {

// Assembles four bytes low byte first. Each char goes through uint8_t first so that a byte at or
// above 0x80 does not sign-extend into the upper bits. There is no bounds check, so the caller
// must make sure at + 3 is inside b.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  // The two bytes are widened to int before the shift, so the high byte's bits land in bits 8–15
  // before the narrowing cast.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void Put32(std::string* b, uint32_t v) {
  // Appends the least significant byte first, so 0x01000000 adds the bytes 00 00 00 01.
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string* b, uint16_t v) {
  b->push_back(static_cast<char>(v));
  b->push_back(static_cast<char>(v >> 8));
}
void Set32(std::string* b, size_t at, uint32_t v) {
  // Overwrites bytes in place, so b must already hold at least at + 4 bytes.
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

// Takes the first subfield with id 4 as the MSGID. The "" it returns when there is none is what
// both the reader and the writer map to the CRC 0xFFFFFFFF.
std::string MsgIdOf(const std::vector<JamSub>& subs) {
  for (const JamSub& s : subs)
    if (s.id == 4) return s.data;
  return "";
}

}  // namespace

// Processes one bit per round with the reflected polynomial 0xEDB88320 and applies no final XOR,
// so an empty text gives 0xFFFFFFFF. Only ASCII A–Z is lowered; bytes at or above 0x80 pass
// through unchanged.
uint32_t BitwiseJamCrc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    // 'A' (65) becomes 'a' (97).
    if (c >= 'A' && c <= 'Z') c += 32;
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

std::string JamMsg::Sub(uint16_t id) const {
  for (const JamSub& s : subs)
    if (s.id == id) return s.data;
  return "";
}

std::vector<std::string> JamMsg::Subs(uint16_t id) const {
  std::vector<std::string> out;
  for (const JamSub& s : subs)
    if (s.id == id) out.push_back(s.data);
  return out;
}

// Checks the fixed header first, then each 8-byte index record in order. The first failure returns
// at once, leaving out holding only the messages read up to that point.
bool ReadJamBase(const fs::path& base, JamImage* out, std::string* error) {
  std::string jhr = ReadFile(base.string() + ".jhr");
  std::string jdx = ReadFile(base.string() + ".jdx");
  std::string jdt = ReadFile(base.string() + ".jdt");
  *out = JamImage{};
  // Stores the reason and yields false, so each check is a single return.
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0)
    return fail("fixed header");
  // The lock file only has to exist; its contents are never read.
  if (!fs::exists(base.string() + ".jlr")) return fail("no .jlr");
  if (jdx.size() % 8 != 0) return fail("index size");
  // These offsets match what WriteJamBase writes: the modification counter at 8, the active count
  // at 12 and the base number at 20.
  out->mod_counter = Le32(jhr, 8);
  out->active = Le32(jhr, 12);
  out->base_number = Le32(jhr, 20);
  for (size_t i = 0; i < jdx.size() / 8; ++i) {
    // The number comes from the record's position; base 1 and record 2 give message 3.
    uint32_t number = out->base_number + static_cast<uint32_t>(i);
    uint32_t crc = Le32(jdx, i * 8), at = Le32(jdx, i * 8 + 4);
    // An offset of 0xFFFFFFFF marks a deleted record, and no header is read for it.
    if (at == 0xFFFFFFFFu) {
      out->deleted.push_back(number);
      continue;
    }
    std::string where = "message " + std::to_string(number) + ": ";
    // The 76-byte fixed part must lie past the 1024-byte file header and end inside the file.
    if (at < 1024 || static_cast<size_t>(at) + 76 > jhr.size()) return fail(where + "index");
    if (jhr.compare(at, 4, std::string("JAM\0", 4)) != 0 || Le16(jhr, at + 4) != 1)
      return fail(where + "signature");
    JamMsg m;
    m.number = number;
    m.header_offset = at;
    m.index_crc = crc;
    uint32_t sub_len = Le32(jhr, at + 8);
    m.msgid_crc = Le32(jhr, at + 16);
    m.reply_crc = Le32(jhr, at + 20);
    m.reply_to = Le32(jhr, at + 24);
    m.reply_1st = Le32(jhr, at + 28);
    m.reply_next = Le32(jhr, at + 32);
    m.date_written = Le32(jhr, at + 36);
    // The number stored in the header at offset 48 must equal the number the index position gives.
    if (Le32(jhr, at + 48) != number) return fail(where + "number");
    m.attribute = Le32(jhr, at + 52);
    m.text_offset = Le32(jhr, at + 60);
    m.text_len = Le32(jhr, at + 64);
    if (static_cast<size_t>(at) + 76 + sub_len > jhr.size()) return fail(where + "subfields");
    m.header_bytes = jhr.substr(at, 76 + sub_len);
    // Each subfield is a 2-byte id, 2 skipped bytes and a 4-byte length, followed by that many
    // data bytes.
    size_t p = at + 76, end = p + sub_len;
    while (p < end) {
      if (end - p < 8) return fail(where + "subfield header");
      uint32_t len = Le32(jhr, p + 4);
      // Compared as len > end - p - 8 rather than p + 8 + len > end, so a huge len cannot wrap
      // around. The check above guarantees end - p is at least 8.
      if (len > end - p - 8) return fail(where + "subfield length");
      m.subs.push_back(JamSub{Le16(jhr, p), jhr.substr(p + 8, len)});
      p += 8 + len;
    }
    if (static_cast<size_t>(m.text_offset) + m.text_len > jdt.size()) return fail(where + "text");
    m.text = jdt.substr(m.text_offset, m.text_len);
    // The top attribute bit marks the header as deleted. Such a message skips the CRC checks and
    // lands in deleted, not live.
    if (m.attribute & 0x80000000u) {
      out->deleted.push_back(number);
      continue;
    }
    // The index CRC must be the CRC of subfield 3, which Header fills with the receiver.
    if (crc != BitwiseJamCrc(m.Sub(3))) return fail(where + "index CRC");
    std::string msgid = MsgIdOf(m.subs);
    if (m.msgid_crc != (msgid.empty() ? 0xFFFFFFFFu : BitwiseJamCrc(msgid)))
      return fail(where + "MSGID CRC");
    out->live[number] = std::move(m);
  }
  return true;
}

namespace {

// Builds the 76-byte fixed part in the order ReadJamBase reads it, and returns the subfield bytes
// separately through subs_out. Sender, receiver and subject become subfields 2, 3 and 6, ahead of
// the caller's own.
std::string Header(const JamInput& m, uint32_t number, uint32_t text_offset,
                   std::string* subs_out) {
  std::vector<JamSub> subs = {{2, m.from}, {3, m.to}, {6, m.subject}};
  subs.insert(subs.end(), m.subs.begin(), m.subs.end());
  std::string subs_bytes;
  for (const JamSub& s : subs) {
    Put16(&subs_bytes, s.id);
    Put16(&subs_bytes, 0);
    Put32(&subs_bytes, static_cast<uint32_t>(s.data.size()));
    subs_bytes += s.data;
  }
  // The MSGID is searched only in the caller's subfields, since ids 2, 3 and 6 never equal 4.
  std::string msgid = MsgIdOf(m.subs);
  std::string h("JAM\0", 4);
  Put16(&h, 1);
  Put16(&h, 0);
  Put32(&h, static_cast<uint32_t>(subs_bytes.size()));
  Put32(&h, 0);
  Put32(&h, msgid.empty() ? 0xFFFFFFFFu : BitwiseJamCrc(msgid));
  Put32(&h, 0xFFFFFFFFu);
  for (int i = 0; i < 3; ++i) Put32(&h, 0);
  Put32(&h, m.date);
  Put32(&h, 0);
  Put32(&h, m.arrived);
  Put32(&h, number);
  Put32(&h, m.attribute);
  Put32(&h, 0);
  Put32(&h, text_offset);
  Put32(&h, static_cast<uint32_t>(m.text.size()));
  Put32(&h, 0xFFFFFFFFu);
  Put32(&h, 0);
  *subs_out = subs_bytes;
  return h;
}

}  // namespace

namespace {

void AppendInMemory(std::string* jhr, std::string* jdx, std::string* jdt, const JamInput& m) {
  // The new number is the base number plus the count of existing index records; base 1 with 3
  // records gives 4.
  uint32_t number = Le32(*jhr, 20) + static_cast<uint32_t>(jdx->size() / 8);
  std::string subs;
  // The text goes at the current end of the text file, so the current size is its offset.
  std::string h = Header(m, number, static_cast<uint32_t>(jdt->size()), &subs);
  Put32(jdx, BitwiseJamCrc(m.to));
  // The header offset is the header file's size before this header is appended.
  Put32(jdx, static_cast<uint32_t>(jhr->size()));
  *jhr += h + subs;
  *jdt += m.text;
  // Raises the active count at offset 12 and the modification counter at offset 8 by one each.
  Set32(jhr, 12, Le32(*jhr, 12) + 1);
  Set32(jhr, 8, Le32(*jhr, 8) + 1);
}

}  // namespace

void WriteJamBase(const fs::path& base, const std::vector<JamInput>& messages) {
  std::string jhr("JAM\0", 4);
  Put32(&jhr, 1700000000);
  Put32(&jhr, 0);
  Put32(&jhr, 0);
  Put32(&jhr, 0xFFFFFFFFu);
  // Writes base number 1, so the first message is numbered 1; resize pads the rest of the
  // 1024-byte header with zeros.
  Put32(&jhr, 1);
  jhr.resize(1024, '\0');
  std::string jdx, jdt;
  for (const JamInput& m : messages) AppendInMemory(&jhr, &jdx, &jdt, m);
  WriteFile(base.string() + ".jhr", jhr);
  WriteFile(base.string() + ".jdx", jdx);
  WriteFile(base.string() + ".jdt", jdt);
  // An empty lock file is written only so that ReadJamBase's existence check passes.
  WriteFile(base.string() + ".jlr", "");
}

// Rewrites all three files whole, without taking any lock.
void AppendJamMessage(const fs::path& base, const JamInput& m) {
  std::string jhr = ReadFile(base.string() + ".jhr");
  std::string jdx = ReadFile(base.string() + ".jdx");
  std::string jdt = ReadFile(base.string() + ".jdt");
  AppendInMemory(&jhr, &jdx, &jdt, m);
  WriteFile(base.string() + ".jhr", jhr);
  WriteFile(base.string() + ".jdx", jdx);
  WriteFile(base.string() + ".jdt", jdt);
}

// Fills a 190-byte header; unset bytes such as 188–189 (next_reply) stay zero. The text follows
// with one closing NUL.
std::string EncodeMsg(const MsgFile& m) {
  std::string b(190, '\0');
  auto put = [&](size_t at, size_t size, const std::string& s) {
    // Writes at most size - 1 bytes, so each field keeps a NUL: a 40-character sender gives 35
    // characters and a NUL at 35. The replaced count equals the inserted length, so b stays 190
    // bytes.
    b.replace(at, std::min(s.size(), size - 1), s.substr(0, size - 1));
  };
  put(0, 36, m.from);
  put(36, 36, m.to);
  put(72, 72, m.subject);
  put(144, 20, m.date);
  auto w = [&](size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  w(166, m.dest_node);
  w(168, m.orig_node);
  w(172, m.orig_net);
  w(174, m.dest_net);
  w(176, m.dest_zone);
  w(178, m.orig_zone);
  w(180, m.dest_point);
  w(182, m.orig_point);
  w(184, m.reply_to);
  w(186, m.attribute);
  return b + m.text + std::string(1, '\0');
}

bool DecodeMsg(const std::string& b, MsgFile* m) {
  // Anything shorter than the fixed header is rejected.
  if (b.size() < 190) return false;
  auto str = [&](size_t at, size_t size) {
    std::string s = b.substr(at, size);
    // Cuts at the first NUL in the field. A field with no NUL keeps its full width, because npos
    // takes the whole string.
    return s.substr(0, s.find('\0'));
  };
  m->from = str(0, 36);
  m->to = str(36, 36);
  m->subject = str(72, 72);
  m->date = str(144, 20);
  m->dest_node = Le16(b, 166);
  m->orig_node = Le16(b, 168);
  m->orig_net = Le16(b, 172);
  m->dest_net = Le16(b, 174);
  m->dest_zone = Le16(b, 176);
  m->orig_zone = Le16(b, 178);
  m->dest_point = Le16(b, 180);
  m->orig_point = Le16(b, 182);
  m->reply_to = Le16(b, 184);
  m->next_reply = Le16(b, 188);
  m->attribute = Le16(b, 186);
  std::string text = b.substr(190);
  // The text ends at its first NUL, or at the end of the data when there is none.
  m->text = text.substr(0, text.find('\0'));
  return true;
}

std::string JoinCr(const std::vector<std::string>& lines) {
  std::string out;
  // {"a", "b"} gives "a\rb\r"; an empty list gives "".
  for (const std::string& l : lines) out += l + "\r";
  return out;
}

std::vector<kernel::StoredMessage> ReadBase(kernel::BaseType type, const fs::path& path) {
  std::vector<kernel::StoredMessage> out;
  kernel::BaseStatus st;
  auto base = kernel::OpenMessageBase(type, path.string(), &st);
  // A base that fails to open yields the same empty vector as an empty base. Messages whose Read
  // is not ok are left out without notice.
  if (base == nullptr) return out;
  for (uint32_t n : base->Numbers()) {
    kernel::StoredMessage m;
    if (base->Read(n, &m).ok) out.push_back(m);
  }
  return out;
}

}  // namespace tv::test
