// Little-endian field codecs for the packet format. Fields are written byte by byte, so the layout
// on disk never depends on the host's byte order or on struct packing.
#ifndef TRELVANE_POSTOR_LE_CODEC_H_
#define TRELVANE_POSTOR_LE_CODEC_H_

#include <cstdint>

namespace tv::postor {

// Stores the low 16 bits of `value` at p[0] (low byte) and p[1].
inline void PutU16LE(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

inline void PutU32LE(uint8_t* p, uint32_t value) {
  PutU16LE(p, value & 0xFFFF);
  PutU16LE(p + 2, value >> 16);
}

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_LE_CODEC_H_
