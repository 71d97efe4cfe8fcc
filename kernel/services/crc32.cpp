#include "kernel/services/crc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <immintrin.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tv::kernel {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

// kTables[0] is the classic byte table; kTables[k][b] is the CRC of byte b followed by k zero
// bytes, which lets the loop below fold 16 input bytes per step (slicing-by-16).
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (int k = 1; k < kSlices; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Load32(const uint8_t* p) {
  // Explicit little-endian load; compilers turn this into one move on x86-64.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Blocks small enough to stay in the second-level cache between read() and the CRC pass.
constexpr size_t kFileBlock = 128u << 10;

// Folding with carry-less multiplication (PCLMULQDQ), then a Barrett reduction: the method of
// Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Intel,
// 2009), with the constants for the reflected IEEE polynomial. A constant for folding forward by
// D bits is x^(D+32) mod P (low half) and x^(D-32) mod P (high half), bit-reflected and shifted
// left by one. The functions take and answer the CRC register in its inverted (working) form.
alignas(16) constexpr uint64_t kFold512[] = {0x0154442bd4, 0x01c6e41596};  // 4 lanes
alignas(16) constexpr uint64_t kFold128[] = {0x01751997d0, 0x00ccaa009e};  // 1 lane
alignas(16) constexpr uint64_t kFold64[] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};      // P' and mu
constexpr uint64_t kFold2048Low = 0x011542778a, kFold2048High = 0x01322d1430;  // 16 lanes

#define TV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define TV_VCLMUL_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

TV_CLMUL_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TV_CLMUL_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Four lanes of folded state (64 bytes), then `len` more bytes (a multiple of 16) to a CRC.
TV_CLMUL_TARGET inline uint32_t FinishClmul(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                            const uint8_t* buf, size_t len) {
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  x1 = Fold128(x1, k, x2);
  x1 = Fold128(x1, k, x3);
  x1 = Fold128(x1, k, x4);
  for (; len >= 16; buf += 16, len -= 16) x1 = Fold128(x1, k, Load128(buf));
  // 128 bits to 64, then Barrett reduction to 32.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), t);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// 64 bytes per step in four 128-bit lanes. size >= 64, a multiple of 16.
TV_CLMUL_TARGET uint32_t FoldClmul(const uint8_t* buf, size_t len, uint32_t crc) {
  __m128i x1 = _mm_xor_si128(Load128(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load128(buf + 16), x3 = Load128(buf + 32), x4 = Load128(buf + 48);
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  for (buf += 64, len -= 64; len >= 64; buf += 64, len -= 64) {
    x1 = Fold128(x1, k, Load128(buf));
    x2 = Fold128(x2, k, Load128(buf + 16));
    x3 = Fold128(x3, k, Load128(buf + 32));
    x4 = Fold128(x4, k, Load128(buf + 48));
  }
  return FinishClmul(x1, x2, x3, x4, buf, len);
}

TV_VCLMUL_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_xor_si512(_mm512_xor_si512(hi, lo), next);
}

// The same with 512-bit registers (VPCLMULQDQ): 256 bytes per step in sixteen lanes, folded down
// to four lanes for FinishClmul. size >= 256, a multiple of 16.
TV_VCLMUL_TARGET uint32_t FoldVclmul(const uint8_t* buf, size_t len, uint32_t crc) {
  __m512i z1 = _mm512_xor_si512(_mm512_loadu_si512(buf),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z2 = _mm512_loadu_si512(buf + 64), z3 = _mm512_loadu_si512(buf + 128),
          z4 = _mm512_loadu_si512(buf + 192);
  const __m512i k2048 = _mm512_set_epi64(kFold2048High, kFold2048Low, kFold2048High, kFold2048Low,
                                         kFold2048High, kFold2048Low, kFold2048High, kFold2048Low);
  for (buf += 256, len -= 256; len >= 256; buf += 256, len -= 256) {
    z1 = Fold512(z1, k2048, _mm512_loadu_si512(buf));
    z2 = Fold512(z2, k2048, _mm512_loadu_si512(buf + 64));
    z3 = Fold512(z3, k2048, _mm512_loadu_si512(buf + 128));
    z4 = Fold512(z4, k2048, _mm512_loadu_si512(buf + 192));
  }
  const __m512i k512 = _mm512_set_epi64(kFold512[1], kFold512[0], kFold512[1], kFold512[0],
                                        kFold512[1], kFold512[0], kFold512[1], kFold512[0]);
  z1 = Fold512(z1, k512, z2);
  z1 = Fold512(z1, k512, z3);
  z1 = Fold512(z1, k512, z4);
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z1);
  return FinishClmul(Load128(lanes), Load128(lanes + 16), Load128(lanes + 32), Load128(lanes + 48),
                     buf, len);
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

bool HaveVclmul() {
  static const bool have =
      HaveClmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return have;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  if (size < 64 || !HaveClmul()) return Crc32UpdateTables(crc, data, size);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t chunk = size & ~static_cast<size_t>(15);
  uint32_t c =
      ~(chunk >= 256 && HaveVclmul() ? FoldVclmul(p, chunk, ~crc) : FoldClmul(p, chunk, ~crc));
  return Crc32UpdateTables(c, p + chunk, size - chunk);
}

uint32_t Crc32UpdateTables(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  const auto& t = kTables;
  while (size >= 16) {
    uint32_t a = Load32(p) ^ c;
    uint32_t b = Load32(p + 4);
    uint32_t d = Load32(p + 8);
    uint32_t e = Load32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    size -= 16;
  }
  while (size-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

uint32_t Crc32OfFile(const std::string& path, int* error) {
  *error = 0;
  // Only a regular file is read: a FIFO put in a file's place would block the run for good, and
  // O_NONBLOCK keeps the open itself from waiting on one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = errno != 0 ? errno : EIO;
    return 0;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return 0;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kFileBlock]);
  uint32_t crc = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kFileBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      crc = 0;
      break;
    }
    if (n == 0) break;
    crc = Crc32Update(crc, buffer.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  return crc;
}

}  // namespace tv::kernel
