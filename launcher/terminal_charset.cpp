/*
 * Identifies the locale's character set and converts code page 866 text for the terminal.
 * Cp866Converter uses iconv once, at construction, to build a 128-entry table of the terminal's
 * bytes for CP866 0x80 to 0xFF. Convert then copies ASCII bytes and looks up the upper ones. When
 * the set is empty, is CP866, or is unknown to iconv, the converter stays inactive and Convert
 * passes text unchanged.
 */
#include "launcher/terminal_charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>

namespace tv::launcher {

namespace {

// Upper case without '-' and '_': "ibm-866" -> "IBM866".
std::string Canonical(std::string_view codeset) {
  std::string c;
  for (char ch : codeset)
    if (ch != '-' && ch != '_')
      c += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return c;
}

}  // namespace

bool IsCp866Codeset(std::string_view codeset) {
  std::string c = Canonical(codeset);
  // The names are compared after Canonical, so "csIBM866" and "ibm-866" match too.
  return c == "CP866" || c == "IBM866" || c == "866" || c == "CSIBM866";
}

bool IsUtf8Codeset(std::string_view codeset) {
  return Canonical(codeset) == "UTF8";
}

std::string LocaleCodeset() {
  const char* c = nl_langinfo(CODESET);
  return c == nullptr ? std::string() : std::string(c);
}

Cp866Converter::Cp866Converter(const std::string& codeset) {
  if (codeset.empty() || IsCp866Codeset(codeset)) return;
  iconv_t cd = iconv_open(codeset.c_str(), "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;  // unknown set: bytes go out as they are
  active_ = true;
  for (int c = 0x80; c <= 0xFF; ++c) {
    char in_byte = static_cast<char>(c);
    char buf[8];
    char* in = &in_byte;
    char* outp = buf;
    size_t inleft = 1, outleft = sizeof buf;
    // Each byte is converted from a reset state, so every table entry stands alone.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A byte the target set lacks, or one that converts to nothing, becomes "?".
    if (iconv(cd, &in, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || outp == buf)
      upper_[c - 0x80] = "?";
    else
      upper_[c - 0x80].assign(buf, static_cast<size_t>(outp - buf));
  }
  iconv_close(cd);
}

Cp866Converter::~Cp866Converter() = default;

void Cp866Converter::Convert(std::string_view text, std::string* out) {
  if (!active_) {
    out->append(text);
    return;
  }
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out->push_back(ch);
    else
      out->append(upper_[c - 0x80]);
  }
}

}  // namespace tv::launcher
