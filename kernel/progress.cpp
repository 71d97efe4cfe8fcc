/*
 * Draws one status line that each update overwrites after a carriage return, at most once per 100
 * ms unless forced, and closes it with a newline in Finish. Whether anything is drawn is fixed at
 * construction, so every call is a no-op when it is off.
 */
#include "kernel/progress.h"

#include <unistd.h>

#include <cstdio>

#include "kernel/kernel_state.h"

namespace tv::kernel {

namespace {
constexpr std::chrono::milliseconds kEvery(100);
}  // namespace

ProgressLine::ProgressLine()
    : shown_(isatty(STDOUT_FILENO) != 0 && !Run().quiet),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

bool ProgressLine::Due() const {
  return shown_ && (!drawn_ || std::chrono::steady_clock::now() - last_ >= kEvery);
}

void ProgressLine::Show(const std::string& text, bool force) {
  if (!shown_ || (!force && !Due())) return;
  Draw(text);
}

void ProgressLine::Finish(const std::string& text) {
  if (!shown_ || (!drawn_ && text.empty())) return;
  Draw(text);
  ConsoleWrite("", true);
  drawn_ = false;
  width_ = 0;
}

double ProgressLine::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::Draw(const std::string& text) {
  std::string line = "\r" + text;
  // Pads with blanks to the previous width, so "12/50" drawn over "120/500" gets 2 blanks and
  // leaves no stray "00".
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = text.size();
  ConsoleWrite(line, false);
  drawn_ = true;
  last_ = std::chrono::steady_clock::now();
}

std::string GroupedNumber(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it: for 1234567 (7
    // digits) that is at i=1 and i=4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ByteSize(uint64_t bytes) {
  char buf[32];
  if (bytes >= (1u << 20)) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  } else if (bytes >= 1024) {
    std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return buf;
}

}  // namespace tv::kernel
