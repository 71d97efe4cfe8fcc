/*
 * Turns raw terminal bytes into DOS keys. Read pulls bytes through ReadByte, which serves
 * pushed-back bytes before touching the descriptor. An ESC makes ReadEscape gather a sequence
 * whose bytes arrive within 40 ms of each other and map it through ScanCodeOfSequence. A byte of
 * 0x80 or more goes through ReadMultiByte's iconv conversion to code page 866. The small pushback
 * queue returns a lookahead byte that belongs to the next key on the following read.
 */
#include "launcher/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "launcher/terminal_charset.h"

namespace tv::launcher {

namespace {

constexpr uint8_t kEsc = 0x1B;
// Bytes of one key sequence arrive together; a lone ESC is the Esc key.
constexpr int kSequenceGapMs = 40;

constexpr uint8_t kF1 = 0x3B, kF6 = 0x40;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
                  kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;

// Final letters of cursor sequences and of the SS3 function keys: 'P' to 'S' give F1 to F4 (0x3B
// to 0x3E).
uint8_t ScanOfFinal(char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF1 + 1;
    case 'R':
      return kF1 + 2;
    case 'S':
      return kF1 + 3;
    default:
      return 0;
  }
}

// "[n~" sequences (VT220 style), n being the first parameter.
uint8_t ScanOfTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // Example: "[15~" gives n 15, so kF1 + 4 = 0x3F, which is F5. Likewise 17 to 21 give F6 to
      // F10 at 0x40 to 0x44.
      return static_cast<uint8_t>(kF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(kF6 + n - 17);
    default:
      return 0;
  }
}

}  // namespace

uint8_t ScanCodeOfSequence(const std::string& s) {
  // SS3 form, one letter after 'O': "OP" gives F1.
  if (s.size() == 2 && s[0] == 'O') return ScanOfFinal(s[1]);
  if (s.size() == 3 && s[0] == '[' && s[1] == '[' && s[2] >= 'A' && s[2] <= 'E')
    return static_cast<uint8_t>(kF1 + (s[2] - 'A'));  // Linux console F1..F5
  // Every remaining form must start with '[' and carry at least its final byte.
  if (s.size() < 2 || s[0] != '[') return 0;
  char final_byte = s.back();
  // atoi stops at the first non-digit, so "[15;2~" reads 15 and drops the modifier. "[~" reads 0,
  // which maps to no key.
  if (final_byte == '~') return ScanOfTilde(std::atoi(s.c_str() + 1));
  return ScanOfFinal(final_byte);  // "[A", "[1;5A" (modifiers dropped)
}

KeyReader::KeyReader(int fd, const std::string& codeset) : fd_(fd) {
  if (!codeset.empty()) {
    to_cp866_ = iconv_open("CP866//TRANSLIT", codeset.c_str());
    utf8_ = IsUtf8Codeset(codeset);
  }
}

KeyReader::~KeyReader() {
  // The handle stays -1 when the codeset was empty or iconv_open failed, so there is nothing to
  // close.
  if (to_cp866_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_cp866_);
}

bool KeyReader::Waiting() {
  if (pushed_count_ > 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int r;
  // A zero timeout only looks and never blocks. A POLLHUP at end of input also gives r > 0.
  do r = poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

int KeyReader::ReadByte(int timeout_ms) {
  if (pushed_count_ > 0) {
    int b = pushed_[0];
    // The queue is first in, first out: the remaining bytes shift down one place.
    for (int i = 1; i < pushed_count_; ++i) pushed_[i - 1] = pushed_[i];
    --pushed_count_;
    return b;
  }
  if (timeout_ms >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    // A negative timeout skips poll, so the read below blocks until a byte comes.
    if (r == 0) return -1;
  }
  unsigned char b;
  for (;;) {
    ssize_t n = read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // Both end of file (n 0) and any other read error come out as -2.
    return -2;
  }
}

void KeyReader::PushBack(int byte) {
  // The -1 and -2 markers are never queued, and a byte is dropped once all 8 places are taken.
  if (byte >= 0 && pushed_count_ < static_cast<int>(sizeof pushed_ / sizeof pushed_[0]))
    pushed_[pushed_count_++] = byte;
}

Key KeyReader::ReadEscape() {
  int b = ReadByte(kSequenceGapMs);
  // Nothing followed within the gap, so this was the Esc key alone.
  if (b < 0) return Key{kEsc, 0};
  if (b != '[' && b != 'O') {  // Alt+key: Esc now, the key on the next read
    PushBack(b);
    return Key{kEsc, 0};
  }
  std::string seq(1, static_cast<char>(b));
  // Parameters and intermediates (0x20-0x3F) up to a final byte (0x40-0x7E); a sequence longer
  // than any key sends is dropped.
  while (seq.size() < 16) {
    int c = ReadByte(kSequenceGapMs);
    if (c < 0) break;
    seq += static_cast<char>(c);
    bool linux_f_key = seq.size() == 2 && seq == "[[";
    // An SS3 sequence ends after one byte. "[[" is kept open because '[' (0x5B) lies in the
    // final-byte range, and this lets the Linux console's "[[A" get its letter.
    if (seq[0] == 'O' || (!linux_f_key && c >= 0x40 && c <= 0x7E)) break;
  }
  uint8_t scan = ScanCodeOfSequence(seq);
  // Read treats {0, 0} as "skip and read the next key".
  return Key{0, scan};  // scan 0: an unknown sequence, the caller reads on
}

uint8_t KeyReader::ReadMultiByte(uint8_t lead) {
  char in[4] = {static_cast<char>(lead)};
  size_t len = 1;
  if (utf8_) {
    // The lead byte gives the length: 0xC0 to 0xDF give 2, 0xE0 to 0xEF give 3, 0xF0 and up give
    // 4. A stray continuation byte gives 1.
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    while (len < need) {
      int c = ReadByte(kSequenceGapMs);
      if (c < 0 || (c & 0xC0) != 0x80) {
        // A byte that is not a continuation starts the next key, so it is queued back. A timeout
        // value is ignored by PushBack.
        PushBack(c);
        break;
      }
      in[len++] = static_cast<char>(c);
    }
  }
  char out[8];
  char* inp = in;
  char* outp = out;
  size_t inleft = len, outleft = sizeof out;
  // Resets the conversion state so that nothing left over from an earlier key affects this one.
  iconv(to_cp866_, nullptr, nullptr, nullptr, nullptr);
  // A sequence iconv rejects or turns into nothing shows as '?'. Otherwise only the first output
  // byte is used.
  if (iconv(to_cp866_, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || outp == out)
    return '?';
  return static_cast<uint8_t>(out[0]);
}

Key KeyReader::Read() {
  for (;;) {
    int b = ReadByte(-1);
    // End of input is answered as Esc, so a waiting caller is released.
    if (b == -2) return Key{kEsc, 0};
    if (b == kEsc) {
      Key k = ReadEscape();
      // An unknown sequence is swallowed and the loop waits for the next key.
      if (k.ch == 0 && k.scan == 0) continue;
      return k;
    }
    if (b == 0) return Key{0, 0x03};     // Ctrl-@ is a key without a character
    if (b == '\n') return Key{'\r', 0};  // Enter
    if (b == 0x7F) return Key{'\b', 0};  // the Backspace key
    if (b >= 0x80 && to_cp866_ != reinterpret_cast<iconv_t>(-1))
      return Key{ReadMultiByte(static_cast<uint8_t>(b)), 0};
    return Key{static_cast<uint8_t>(b), 0};
  }
}

}  // namespace tv::launcher
