/*
 * Serves the kernel's console requests. Service runs each request inside a BusyScope. In the
 * terminal modes a request is built in cp_ (code page 866), converted into out_ and written at
 * once. In plain mode the bytes gather in held_, and they are written when 32 KiB have gathered,
 * when the oldest byte reaches flush_delay_ms, or when a SIGALRM timer fires. busy_ and flush_due_
 * let that signal handler put off its flush until the request ends. Key input switches the
 * terminal to raw input on first use. The process console is one object created by
 * OpenProcessConsole, which also installs the exit and signal hooks.
 */
#include "launcher/console.h"

#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/sgr.h"
#include "trelvane/fd_io.h"
#include "trelvane/kernel_api.h"

namespace tv::launcher {

namespace {

// The held buffer's size; AfterPlainRequest writes once kHeldFlushAt bytes are held, so a request
// starts with less than 32 KiB held and only a very long request meets this limit.
constexpr size_t kHeldCapacity = 64 * 1024;
constexpr size_t kHeldFlushAt = 32 * 1024;
// Used when TIOCGWINSZ fails or reports zero columns.
constexpr int kFallbackWidth = 80;
constexpr char kResetSgr[] = "\x1b[0m";

// Writes everything or gives up on an error (a closed or broken output is not our failure to
// report: the console simply shows nothing). Async-signal-safe.
void WriteAll(int fd, const char* p, size_t n) {
  (void)files::WriteAll(fd, p, n);
}

// A monotonic clock, so a change of the wall clock neither shortens nor stretches how long bytes
// are held.
int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Only the output descriptor decides the mode; NO_COLOR matters only when that output is a
// terminal.
Console::Mode ModeFor(const ConsoleSetup& s) {
  if (!isatty(s.out_fd)) return Console::Mode::kPlain;
  return s.no_color ? Console::Mode::kTerminalText : Console::Mode::kTerminalAnsi;
}

// Control bytes that a terminal would act upon; CR, LF, BS, BEL and TAB keep their meaning.
bool IsStrayControl(uint8_t c) {
  // Example: ESC (0x1B) and DEL (0x7F) count as stray, while bytes from 0x80 up pass through to
  // the converter.
  return (c < 0x20 && c != '\r' && c != '\n' && c != '\b' && c != '\a' && c != '\t') || c == 0x7F;
}

}  // namespace

// Marks the console as being inside a request, so that the flush timer leaves the buffers alone.
class BusyScope {
 public:
  // The signal fences keep the compiler from moving the flag stores across the buffer work that
  // the SIGALRM handler on this thread may inspect.
  explicit BusyScope(Console* c) : c_(c) {
    c_->busy_ = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~BusyScope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // busy_ is cleared before flush_due_ is read: a timer that fires after the clear flushes by
    // itself, and one that fired earlier has left flush_due_ for this check.
    c_->busy_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (c_->flush_due_) {
      // busy_ is set again so that a timer firing now only marks the flush as due and does not run
      // FlushHeld alongside this call.
      c_->busy_ = 1;
      c_->flush_due_ = 0;
      c_->FlushHeld();
      c_->busy_ = 0;
    }
  }

 private:
  Console* c_;
};

Console::Console(const ConsoleSetup& setup)
    : mode_(ModeFor(setup)),
      in_fd_(setup.in_fd),
      out_fd_(setup.out_fd),
      flush_delay_ms_(setup.flush_delay_ms),
      flush_timer_(setup.flush_timer),
      converter_(mode_ == Mode::kPlain ? std::string() : setup.codeset),
      keys_(setup.in_fd, isatty(setup.in_fd) ? setup.codeset : std::string()) {
  cp_.reserve(1024);
  out_.reserve(2048);
  // Only plain mode calls Hold, so only plain mode has the buffer.
  if (mode_ == Mode::kPlain) held_.reset(new char[kHeldCapacity]);
}

Console::~Console() {
  Restore();
}

uint8_t Console::Service(uint8_t type, int32_t value, const uint8_t* text) {
  BusyScope busy(this);
  uint8_t result = 0;
  switch (type) {
    case kConsoleWrite:
      // The text is length-prefixed: text[0] is the byte count. Example: {3,'a','b','c'} writes
      // "abc", and at most 255 bytes are written.
      if (text != nullptr) Write(text + 1, text[0]);
      break;
    case kConsoleNewLine:
      NewLine();
      break;
    case kConsoleClrScr:
      ClearScreen();
      break;
    case kConsoleClrEol:
      ClearToEol();
      break;
    case kConsoleGetAttr:
      result = attr_;
      break;
    case kConsoleSetAttr:
      // Only the low byte of value is kept as the attribute.
      attr_ = static_cast<uint8_t>(value & 0xFF);
      break;
    case kConsoleKeyPressed:
      result = KeyPressed();
      break;
    case kConsoleReadKey:
      result = ReadKey();
      break;
    default:
      break;
  }
  // This still runs under the BusyScope, which is destroyed only when the function returns.
  if (mode_ == Mode::kPlain) AfterPlainRequest();
  return result;
}

// ---- output -----------------------------------------------------------------------------------

void Console::Write(const uint8_t* bytes, size_t size) {
  if (size == 0) return;
  if (mode_ == Mode::kPlain) {
    // The bytes as they are; the bell is a sound, not text.
    const char* p = reinterpret_cast<const char*>(bytes);
    const char* end = p + size;
    // Each BEL is dropped and the text around it is held. Example: "a\aB" holds "a" and then "B".
    while (p < end) {
      const char* bell = static_cast<const char*>(memchr(p, '\a', static_cast<size_t>(end - p)));
      const char* stop = bell != nullptr ? bell : end;
      Hold(p, static_cast<size_t>(stop - p));
      p = bell != nullptr ? bell + 1 : end;
    }
    return;
  }
  cp_.clear();
  bool ansi = mode_ == Mode::kTerminalAnsi;
  // The width is asked for on every request, so a resized window takes effect with the next write.
  int width = ansi ? TerminalWidth() : 0;
  if (ansi) AppendSgrIfChanged();
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = bytes[i];
    if (IsStrayControl(c)) c = '?';
    switch (c) {
      case '\r':
      case '\n':
        column_ = 0;
        break;
      case '\b':
        if (column_ > 0) --column_;
        break;
      case '\a':
        break;
      case '\t':
        // Tabs stop every 8 columns: column 5 moves to 8 and column 8 to 16, but never past the
        // width.
        column_ = (column_ / 8 + 1) * 8;
        if (column_ > width) column_ = width;
        break;
      default:
        // With a width of 80, the 81st printable character of a line gets CR LF before it and
        // leaves the column at 1.
        if (ansi && column_ >= width) {  // wrap: the next character starts the next line
          cp_ += "\r\n";
          column_ = 0;
        }
        ++column_;
        break;
    }
    // Control bytes that were kept (CR, LF, BS, BEL, TAB) go out unchanged, so the terminal acts
    // on them.
    cp_ += static_cast<char>(c);
  }
  EmitTerminal();
}

void Console::NewLine() {
  column_ = 0;
  if (mode_ == Mode::kPlain) {
    Hold("\n", 1);
    return;
  }
  cp_.assign(mode_ == Mode::kTerminalAnsi ? "\r\n" : "\n");
  EmitTerminal();
}

void Console::ClearScreen() {
  if (mode_ != Mode::kTerminalAnsi) return;
  cp_.clear();
  AppendSgrIfChanged();
  cp_ += "\x1b[H\x1b[2J";
  // The sequence moves the cursor to the top-left corner, so counting restarts at column 0.
  column_ = 0;
  EmitTerminal();
}

void Console::ClearToEol() {
  if (mode_ != Mode::kTerminalAnsi) return;
  cp_.clear();
  AppendSgrIfChanged();
  cp_ += "\x1b[K";
  EmitTerminal();
}

void Console::AppendSgrIfChanged() {
  // shown_attr_ mirrors the terminal, so an unchanged attribute costs no escape sequence.
  if (attr_ == shown_attr_) return;
  char sgr[kSgrMax];
  cp_.append(sgr, FormatSgr(attr_, sgr));
  shown_attr_ = attr_;
}

void Console::EmitTerminal() {
  out_.clear();
  converter_.Convert(cp_, &out_);
  // Write errors are ignored; the console then shows nothing.
  WriteAll(out_fd_, out_.data(), out_.size());
}

int Console::TerminalWidth() {
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kFallbackWidth;
}

void Console::Hold(const char* bytes, size_t size) {
  // Example: with 60 KiB held, adding 8 KiB first writes the 60 KiB, so the bytes keep their
  // order.
  if (held_size_ + size > kHeldCapacity) FlushHeld();
  // A piece larger than the whole buffer goes straight out, after what was held.
  if (size > kHeldCapacity) {
    WriteAll(out_fd_, bytes, size);
    return;
  }
  // The time is stamped only for the first byte of a batch, so it measures the age of the oldest
  // held byte.
  if (held_size_ == 0) held_since_ns_ = MonotonicNs();
  memcpy(held_.get() + held_size_, bytes, size);
  held_size_ += size;
}

void Console::AfterPlainRequest() {
  if (held_size_ == 0) return;
  if (held_size_ >= kHeldFlushAt ||
      MonotonicNs() - held_since_ns_ >= int64_t{flush_delay_ms_} * 1000000) {
    FlushHeld();
    return;
  }
  // The timer is one-shot (it_interval stays zero) and is armed once per batch, so it counts from
  // the first request that held bytes. A flush made here leaves it armed, and when it later finds
  // nothing held, FlushHeld does nothing.
  if (flush_timer_ && !timer_armed_) {
    timer_armed_ = 1;
    itimerval t{};
    t.it_value.tv_sec = flush_delay_ms_ / 1000;
    // Example: 1500 ms gives 1 s and 500,000 µs.
    t.it_value.tv_usec = (flush_delay_ms_ % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
  }
}

void Console::FlushHeld() {
  if (held_size_ == 0) return;
  size_t n = held_size_;
  // The count is cleared before the write, so EmergencyRestore running in a signal during the
  // write finds nothing to write a second time.
  held_size_ = 0;
  WriteAll(out_fd_, held_.get(), n);
}

void Console::OnFlushTimer() {
  timer_armed_ = 0;
  // Runs in the SIGALRM handler: during a request the flush is left for the end of the BusyScope.
  if (busy_)
    flush_due_ = 1;
  else
    FlushHeld();
}

void Console::Flush() {
  BusyScope busy(this);
  FlushHeld();
}

// ---- input ------------------------------------------------------------------------------------

void Console::EnterRawInput() {
  if (raw_input_ || !isatty(in_fd_)) return;
  // If the terminal's settings cannot be read, input stays as the terminal has it.
  if (tcgetattr(in_fd_, &saved_termios_) != 0) return;
  termios raw = saved_termios_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still stops the run
  // VMIN 1 and VTIME 0: a read waits until at least one byte has come.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in_fd_, TCSANOW, &raw) == 0) raw_input_ = 1;
}

void Console::LeaveRawInput() {
  if (!raw_input_) return;
  tcsetattr(in_fd_, TCSANOW, &saved_termios_);
  raw_input_ = 0;
}

uint8_t Console::KeyPressed() {
  if (pending_scan_ >= 0) return 1;
  EnterRawInput();
  return keys_.Waiting() ? 1 : 0;
}

uint8_t Console::ReadKey() {
  // An extended key is answered in two calls. A key with ch 0 and scan S makes ReadKey answer 0
  // first and S on the next call, which reads nothing.
  if (pending_scan_ >= 0) {
    uint8_t scan = static_cast<uint8_t>(pending_scan_);
    pending_scan_ = -1;
    return scan;
  }
  FlushHeld();  // a prompt must be visible before we wait
  EnterRawInput();
  Key k = keys_.Read();
  if (k.ch != 0) return k.ch;
  pending_scan_ = k.scan;
  return 0;
}

// ---- life cycle -------------------------------------------------------------------------------

void Console::SuspendForChild() {
  BusyScope busy(this);
  FlushHeld();
  // The child finds the terminal in its own mode; the next key request enters raw input again.
  LeaveRawInput();
}

void Console::ResumeAfterChild() {
  column_ = 0;  // the child wrote its own lines
}

void Console::Restore() {
  BusyScope busy(this);
  FlushHeld();
  if (timer_armed_) {
    // Zeroed values stop the pending one-shot timer.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    timer_armed_ = 0;
  }
  if (mode_ == Mode::kTerminalAnsi && shown_attr_ != kDefaultAttr) {
    WriteAll(out_fd_, kResetSgr, sizeof kResetSgr - 1);
    shown_attr_ = kDefaultAttr;
  }
  LeaveRawInput();
}

void Console::EmergencyRestore() {
  // No BusyScope and no allocation here, since a signal handler calls this.
  if (held_ != nullptr && held_size_ > 0 && held_size_ <= kHeldCapacity) {
    size_t n = held_size_;
    held_size_ = 0;
    WriteAll(out_fd_, held_.get(), n);
  }
  if (mode_ == Mode::kTerminalAnsi && shown_attr_ != kDefaultAttr) {
    WriteAll(out_fd_, kResetSgr, sizeof kResetSgr - 1);
    shown_attr_ = kDefaultAttr;
  }
  if (raw_input_) {
    tcsetattr(in_fd_, TCSANOW, &saved_termios_);
    raw_input_ = 0;
  }
}

// ---- the process console ----------------------------------------------------------------------

namespace {

// Created with new and never deleted, so the atexit and signal handlers always find a live object.
Console* g_console = nullptr;

void RestoreAtExit() {
  if (g_console != nullptr) g_console->Restore();
}

void OnFlushAlarm(int) {
  // errno is saved because the handler interrupts code that may be reading it.
  int saved = errno;
  if (g_console != nullptr) g_console->OnFlushTimer();
  errno = saved;
}

// Ctrl-C and friends: put the terminal back, then end the way the signal ends a program.
void OnStopSignal(int sig) {
  if (g_console != nullptr) g_console->EmergencyRestore();
  // The signal is blocked while this handler runs, so the raised copy is delivered once the
  // handler returns and ends the process with the default action.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallStopHandler(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // started with it ignored (nohup): leave it so
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

Console* OpenProcessConsole() {
  // Repeated calls answer the same console.
  if (g_console != nullptr) return g_console;
  ConsoleSetup setup;
  const char* no_color = getenv("NO_COLOR");
  setup.no_color = no_color != nullptr && no_color[0] != '\0';
  setup.codeset = LocaleCodeset();
  setup.flush_timer = true;
  g_console = new Console(setup);  // lives until the process ends
  atexit(RestoreAtExit);
  if (g_console->mode() == Console::Mode::kPlain) {
    struct sigaction sa {};
    sa.sa_handler = OnFlushAlarm;
    // SA_RESTART resumes the reads and writes that the timer interrupts; the handler is installed
    // only in plain mode, the only mode that arms the timer.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
  }
  // The stop handlers are installed only when standard input or output is a terminal.
  if (isatty(0) || isatty(1))
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) InstallStopHandler(sig);
  return g_console;
}

Console* ProcessConsole() {
  return g_console;
}

uint8_t ConsoleService(uint8_t type, int32_t value, const uint8_t* text) {
  // Answers 0 until OpenProcessConsole has run.
  return g_console != nullptr ? g_console->Service(type, value, text) : 0;
}

}  // namespace tv::launcher
