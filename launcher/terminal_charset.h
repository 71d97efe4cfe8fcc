// The terminal's character set. Text inside the system is code page 866; only what the console
// shows on a terminal is converted, and only when the terminal's locale is not code page 866.
#ifndef TRELVANE_LAUNCHER_TERMINAL_CHARSET_H_
#define TRELVANE_LAUNCHER_TERMINAL_CHARSET_H_

#include <string>
#include <string_view>

namespace tv::launcher {

bool IsCp866Codeset(std::string_view codeset);  // "CP866", "IBM866", "866", "csIBM866"
bool IsUtf8Codeset(std::string_view codeset);   // "UTF-8", "utf8"

// The character set of the process's locale (call setlocale(LC_CTYPE, "") first).
std::string LocaleCodeset();

// Code page 866 -> the terminal's character set. ASCII passes through untouched; a character the
// terminal cannot show becomes '?'. The 128 upper characters are converted once, at construction.
class Cp866Converter {
 public:
  explicit Cp866Converter(const std::string& codeset);  // "" or CP866: no conversion
  ~Cp866Converter();
  Cp866Converter(const Cp866Converter&) = delete;
  Cp866Converter& operator=(const Cp866Converter&) = delete;

  bool active() const { return active_; }
  // Appends the converted form of `text` to *out.
  void Convert(std::string_view text, std::string* out);

 private:
  bool active_ = false;
  std::string upper_[128];  // the terminal's bytes for CP866 0x80..0xFF
};

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_TERMINAL_CHARSET_H_
