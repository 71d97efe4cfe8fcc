// Keyboard input for the console service: bytes from the terminal turned into DOS keys. A key with
// a character gives that character (code page 866); a function or cursor key gives character 0 and
// its DOS scan code (F1 0x3B .. F10 0x44, Home 0x47, Up 0x48, PgUp 0x49, Left 0x4B, Right 0x4D,
// End 0x4F, Down 0x50, PgDn 0x51, Ins 0x52, Del 0x53).
#ifndef TRELVANE_LAUNCHER_KEY_READER_H_
#define TRELVANE_LAUNCHER_KEY_READER_H_

#include <iconv.h>

#include <cstdint>
#include <string>

namespace tv::launcher {

struct Key {
  uint8_t ch = 0;    // the character; 0 for a key without one
  uint8_t scan = 0;  // the scan code when ch is 0
};

// The scan code of a terminal key sequence (the bytes after ESC, e.g. "[A", "OP", "[15~",
// "[1;5C"); 0 when the sequence is not a key we know.
uint8_t ScanCodeOfSequence(const std::string& sequence);

class KeyReader {
 public:
  // `fd` is read, never closed. `codeset` is the terminal's character set; "" means the bytes are
  // code page 866 already.
  KeyReader(int fd, const std::string& codeset);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // True when a byte is waiting (or input has ended, so that ReadKey would not block).
  bool Waiting();
  // Waits for one key. At the end of the input (stdin closed or at end of a file) answers Esc (27)
  // so that a caller waiting for a key is never blocked for ever.
  Key Read();

 private:
  int ReadByte(int timeout_ms);  // the byte, -1 on timeout, -2 at end of input
  void PushBack(int byte);
  Key ReadEscape();
  uint8_t ReadMultiByte(uint8_t lead);

  int fd_;
  iconv_t to_cp866_ = reinterpret_cast<iconv_t>(-1);
  bool utf8_ = false;
  int pushed_[8];
  int pushed_count_ = 0;
};

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_KEY_READER_H_
