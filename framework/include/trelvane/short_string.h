// ShortString: the length-prefixed text that crosses the kernel interface (a length byte and up to
// 255 bytes of code page 866). C++ code keeps texts in std::string and converts at the boundary.
#ifndef TRELVANE_SHORT_STRING_H_
#define TRELVANE_SHORT_STRING_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tv {

class ShortString {
 public:
  ShortString() { buf_[0] = 0; }
  // Copies at most 255 bytes of `text`.
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose
  ShortString(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }
  ShortString(const std::string& text) { Assign(text); }

  // A copy of a kernel text; a null pointer gives the empty text.
  static ShortString FromPas(const uint8_t* pas) {
    ShortString s;
    if (pas != nullptr) std::memcpy(s.buf_, pas, 1u + pas[0]);
    return s;
  }

  void Assign(std::string_view text) {
    size_t n = text.size() > 255 ? 255 : text.size();
    buf_[0] = static_cast<uint8_t>(n);
    if (n != 0) std::memcpy(buf_ + 1, text.data(), n);
  }

  // The text in kernel form, for arguments.
  const uint8_t* pas() const { return buf_; }
  // A 256-byte result buffer for operations that write a text.
  uint8_t* out() { return buf_; }

  size_t size() const { return buf_[0]; }
  bool empty() const { return buf_[0] == 0; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(buf_ + 1), buf_[0]);
  }
  std::string str() const { return std::string(view()); }

 private:
  uint8_t buf_[256];
};

// std::string of a kernel text (null gives "").
inline std::string FromPas(const uint8_t* pas) {
  return pas == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(pas + 1), pas[0]);
}

// A kernel text in place, without a copy; valid as long as the text is (null gives "").
inline std::string_view PasView(const uint8_t* pas) {
  return pas == nullptr ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(pas + 1), pas[0]);
}

// Writes `text` (cut at 255) into a 256-byte short-string buffer; a null buffer (a caller that
// wants no result) is left alone.
inline void ToPas(std::string_view text, uint8_t* out) {
  if (out == nullptr) return;
  size_t n = text.size() > 255 ? 255 : text.size();
  out[0] = static_cast<uint8_t>(n);
  if (n != 0) std::memcpy(out + 1, text.data(), n);
}

}  // namespace tv

#endif  // TRELVANE_SHORT_STRING_H_
