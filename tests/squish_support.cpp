/*
 * Reads the .sqd and .sqi files of a Squish base and checks their byte layout, gathering every
 * problem into one text instead of stopping at the first. The header fields come first. Then the
 * message chain is walked by next links, then the free chain, and all frames met must tile the
 * file from offset 256 to its end. Last, each 12-byte index record is matched to the chain and
 * decoded into a SquishMsg, kept in live by UMSGID.
 */
#include "tests/squish_support.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace tv::test {

namespace {

// Little-endian 32-bit word at byte at; the caller must keep at + 4 within b.
uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The to-name hash of the index, from the documents' description.
uint32_t DocHash(const std::string& name) {
  // Each lowercased byte is added after a four-bit shift; the final mask clears bit 31, which the
  // caller sets from the message's attributes.
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + static_cast<uint32_t>(std::tolower(c));
    uint32_t g = h & 0xF0000000u;
    if (g) h |= (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace

bool ReadSquishBase(const fs::path& base, SquishImage* out, std::string* error) {
  std::string d = ReadFile(base.string() + ".sqd");
  std::string x = ReadFile(base.string() + ".sqi");
  std::ostringstream bad;
  if (d.size() < 256) {
    *error = "short .sqd";
    return false;
  }
  *out = SquishImage{};
  out->header = d.substr(0, 256);
  // The header's first word must hold 256 in its low half, and the word at 128 must hold 28, the
  // frame header size that frame() assumes, in its upper half.
  if ((U32(d, 0) & 0xFFFF) != 256) bad << "len; ";
  if ((U32(d, 128) >> 16) != 28) bad << "sz_sqhdr; ";
  uint32_t num = U32(d, 4), high = U32(d, 8), uid = U32(d, 20);
  uint32_t begin = U32(d, 104), last = U32(d, 108), free_first = U32(d, 112),
           free_last = U32(d, 116), end = U32(d, 120);
  out->num_msg = num;
  out->high_water = U32(d, 16);
  out->uid = uid;
  out->free_frame = free_first;
  out->end_frame = end;
  if (num != high) bad << "num_msg " << num << " high_msg " << high << "; ";
  if (x.size() < num * 12u || x.size() % 12 != 0)
    bad << "index size " << x.size() << " for " << num << "; ";
  for (size_t at = num * 12u; at + 12 <= x.size(); at += 12)
    if (U32(x, at + 4) != 0xFFFFFFFFu) bad << "index record past num_msg; ";
  if (end != d.size()) bad << "end_frame " << end << " file " << d.size() << "; ";
  struct Frame {
    uint32_t next, prev, length, used, clen;
    uint16_t type;
  };
  auto frame = [&](uint32_t at, Frame* f) {
    // Refuses an offset inside the 256-byte header, a header running past the file, or a wrong
    // first word; the data must fit too, so a frame at 256 of length 300 needs at least 584 bytes.
    if (at < 256 || at + 28 > d.size() || U32(d, at) != 0xAFAE4453u) return false;
    *f = {U32(d, at + 4),  U32(d, at + 8),  U32(d, at + 12),
          U32(d, at + 16), U32(d, at + 20), static_cast<uint16_t>(U32(d, at + 24) & 0xFFFF)};
    return at + 28 + f->length <= d.size();
  };
  std::map<uint32_t, uint32_t> tiles;  // offset -> frame length, every frame met
  std::vector<uint32_t> chain;
  std::map<uint32_t, Frame> frames;
  uint32_t prev = 0;
  // A frame takes at least 28 bytes, so more chain steps than size / 28 can only mean a loop of
  // next links.
  for (uint32_t at = begin; at != 0 && chain.size() <= d.size() / 28;) {
    Frame f;
    if (!frame(at, &f)) {
      bad << "chain frame " << at << " bad; ";
      break;
    }
    if (f.type != 0) bad << "chain frame " << at << " type " << f.type << "; ";
    if (f.prev != prev) bad << "chain frame " << at << " prev " << f.prev << "; ";
    // The used bytes hold the 238-byte XMSG, then clen control bytes, then text, all within the
    // frame's length.
    if (f.used > f.length || f.clen + 238 > f.used) bad << "frame " << at << " lengths; ";
    chain.push_back(at);
    frames[at] = f;
    tiles[at] = f.length;
    prev = at;
    at = f.next;
  }
  if (prev != last) bad << "last_frame " << last << " chain ends at " << prev << "; ";
  if (chain.size() != num) bad << "chain holds " << chain.size() << " of " << num << "; ";
  prev = 0;
  for (uint32_t at = free_first; at != 0 && out->free_frames <= d.size() / 28; ++out->free_frames) {
    Frame f;
    if (!frame(at, &f) || f.type != 1 || f.prev != prev) {
      bad << "free frame " << at << " bad; ";
      break;
    }
    if (tiles.count(at)) bad << "frame " << at << " in both chains; ";
    tiles[at] = f.length;
    prev = at;
    at = f.next;
  }
  if (prev != free_last) bad << "last_free_frame " << free_last << " ends at " << prev << "; ";
  // tiles is ordered by offset, so each frame must start where the last ended: a frame at 256 of
  // length 300 makes 584 the next expected.
  uint32_t expect = 256;
  for (const auto& [at, length] : tiles) {
    if (at != expect) bad << "gap or overlap at " << expect << "; ";
    expect = at + 28 + length;
  }
  if (expect != d.size()) bad << "frames end at " << expect << "; ";
  uint32_t last_id = 0;
  for (size_t i = 0; i < num && i * 12 + 12 <= x.size(); ++i) {
    uint32_t ofs = U32(x, i * 12), id = U32(x, i * 12 + 4), hash = U32(x, i * 12 + 8);
    if (i < chain.size() && ofs != chain[i]) bad << "index " << i << " not in chain order; ";
    // UMSGIDs must rise strictly through the index and stay below the header's uid.
    if (id <= last_id || id >= uid) bad << "index " << i << " umsgid " << id << "; ";
    last_id = id;
    auto f = frames.find(ofs);
    if (f == frames.end()) continue;
    SquishMsg m;
    m.umsgid = id;
    m.position = static_cast<uint32_t>(i + 1);
    m.hash = hash;
    m.xmsg = d.substr(ofs + 28, 238);
    m.ctrl = d.substr(ofs + 28 + 238, f->second.clen);
    m.text = d.substr(ofs + 28 + 238 + f->second.clen, f->second.used - 238 - f->second.clen);
    m.reply_to = U32(m.xmsg, 174);
    for (size_t k = 0; k < 9; ++k) m.replies[k] = U32(m.xmsg, 178 + 4 * k);
    if (U32(m.xmsg, 214) != id) bad << "XMSG umsgid of " << id << "; ";
    std::string to = m.xmsg.substr(40, 36);
    to = to.substr(0, to.find('\0'));
    // The stored hash is the to-name hash with bit 31 set when bit value 4 of the XMSG's first
    // word is set.
    if (hash != (DocHash(to) | ((U32(m.xmsg, 0) & 4) ? 0x80000000u : 0)))
      bad << "hash of " << id << "; ";
    out->live[id] = std::move(m);
  }
  *error = bad.str();
  return error->empty();
}

}  // namespace tv::test
