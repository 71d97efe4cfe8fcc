// One line of progress for long commands (scan, import, place, hatch), rewritten in place with a
// carriage return. It is shown only when standard output is a terminal and the run is not quiet
// (-q): a pipe, a file or a log never gets these lines, since they are of use to nobody there.
#ifndef TRELVANE_KERNEL_PROGRESS_H_
#define TRELVANE_KERNEL_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace tv::kernel {

class ProgressLine {
 public:
  ProgressLine();  // decides once, for the command's whole run, whether to show anything
  bool shown() const { return shown_; }
  // Whether an update now would be drawn: the first one, then at most ten a second, so that a
  // fast loop costs one clock read per step and the terminal is not flooded.
  bool Due() const;
  // Rewrites the line with `text` when Due() (always with `force`).
  void Show(const std::string& text, bool force = false);
  // Draws `text` one last time and ends the line; nothing when nothing was ever drawn and
  // `text` is empty.
  void Finish(const std::string& text);
  // Seconds since the line was made, for rates.
  double Elapsed() const;

 private:
  void Draw(const std::string& text);

  bool shown_ = false;
  bool drawn_ = false;
  size_t width_ = 0;  // of the last text drawn: a shorter one is padded over it
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// "12,345": counts on a progress line are read at a glance.
std::string GroupedNumber(uint64_t n);
// "3.2 MB", "812 KB", "90 B".
std::string ByteSize(uint64_t bytes);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_PROGRESS_H_
