// MSGID serial numbers that never repeat, also across runs: the state file holds the end of the
// last reserved block, written atomically before any serial of a new block is handed out.
#ifndef TRELVANE_KERNEL_SERVICES_MSGID_SERIAL_H_
#define TRELVANE_KERNEL_SERVICES_MSGID_SERIAL_H_

#include <cstdint>
#include <string>

namespace tv::kernel {

class MsgIdSerials {
 public:
  // `state_dir` is created when missing; the file is state_dir/msgid.serial.
  explicit MsgIdSerials(std::string state_dir);
  ~MsgIdSerials();
  MsgIdSerials(const MsgIdSerials&) = delete;
  MsgIdSerials& operator=(const MsgIdSerials&) = delete;

  // The next serial: max(last stored + 1, a value from the clock), strictly increasing within the
  // run. False (and *serial still set from the clock) when the state cannot be kept; `*error`
  // then holds the errno and the caller logs it.
  bool Next(uint32_t* serial, int* error);

  // Writes the last serial handed out, so the next run continues right after it rather than after
  // the whole reserved block. Called at the end of the run; a crash instead only skips numbers.
  void Close();

  // 8 upper-case hexadecimal digits.
  static std::string Format(uint32_t serial);

 private:
  bool Reserve(int* error);
  bool Store(uint32_t value, int* error);

  std::string dir_;
  std::string path_;
  uint32_t next_ = 0;      // the serial the next call hands out
  uint32_t reserved_ = 0;  // the last serial of the reserved block
  bool have_block_ = false;
  bool handed_out_ = false;
  uint32_t block_ = 256;  // grows while a run asks for many serials
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SERVICES_MSGID_SERIAL_H_
