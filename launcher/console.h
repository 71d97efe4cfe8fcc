// The console service the kernel calls through LauncherRecord::consoleService: coloured text,
// clearing and keyboard input on an ANSI terminal, plain text everywhere else.
//
// Three output modes, chosen once from the standard output:
//   terminal with colours - attribute bytes become SGR sequences, text wraps at the right edge,
//       clear screen / clear to end of line are escape sequences, CP866 is converted to the
//       terminal's character set, control bytes other than CR, LF, BS, BEL and TAB are shown as '?'
//       so that text from a message can never drive the terminal;
//   terminal without colours (NO_COLOR) - the same text, no escape sequence at all;
//   not a terminal (a file or a pipe) - the bytes as they are and LF line ends, nothing else.
// On a terminal every request is written at once with one write(2). Into a file or a pipe the bytes
// are gathered and written in large pieces: at most flush_delay_ms after they were produced (a
// timer covers a pause of the caller), and always before a key is read, before a child process
// runs and at exit. That keeps a 100,000-line run into a file close to the cost of stdio.
#ifndef TRELVANE_LAUNCHER_CONSOLE_H_
#define TRELVANE_LAUNCHER_CONSOLE_H_

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "launcher/key_reader.h"
#include "launcher/terminal_charset.h"

namespace tv::launcher {

struct ConsoleSetup {
  int in_fd = 0;
  int out_fd = 1;
  bool no_color = false;     // NO_COLOR is set
  std::string codeset;       // the terminal's character set ("" = code page 866)
  int flush_delay_ms = 50;   // file or pipe: the longest a byte is held while calls go on
  bool flush_timer = false;  // file or pipe: a SIGALRM timer writes held bytes after a pause
};

class Console {
 public:
  enum class Mode { kPlain, kTerminalText, kTerminalAnsi };

  explicit Console(const ConsoleSetup& setup);
  ~Console();  // Restore()
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // One request of the console service (types 1 to 8; others do nothing and answer 0).
  uint8_t Service(uint8_t type, int32_t value, const uint8_t* text);

  // Writes what is held.
  void Flush();
  // Before a child process runs on the same terminal: output written, the terminal's own mode back.
  void SuspendForChild();
  void ResumeAfterChild();
  // End of the run: output written, colours reset, the terminal's mode as it was found.
  void Restore();
  // The same from a signal handler: async-signal-safe (write(2), tcsetattr, no allocation).
  void EmergencyRestore();

  Mode mode() const { return mode_; }
  uint8_t attr() const { return attr_; }
  int out_fd() const { return out_fd_; }

  // Called by the timer signal of the process console.
  void OnFlushTimer();

 private:
  void Write(const uint8_t* bytes, size_t size);
  void NewLine();
  void ClearScreen();
  void ClearToEol();
  uint8_t KeyPressed();
  uint8_t ReadKey();
  void AppendSgrIfChanged();
  void EmitTerminal();  // converts cp_ into out_ and writes it
  void Hold(const char* bytes, size_t size);
  void AfterPlainRequest();
  void FlushHeld();  // async-signal-safe
  void EnterRawInput();
  void LeaveRawInput();
  int TerminalWidth();

  Mode mode_;
  int in_fd_;
  int out_fd_;
  int flush_delay_ms_;
  bool flush_timer_;
  Cp866Converter converter_;
  KeyReader keys_;

  uint8_t attr_ = 7;
  uint8_t shown_attr_ = 7;  // what the terminal shows now
  int column_ = 0;
  int pending_scan_ = -1;  // the scan code the next ReadKey answers

  std::string cp_;   // one request in code page 866
  std::string out_;  // the same in the terminal's character set

  std::unique_ptr<char[]> held_;
  size_t held_size_ = 0;
  int64_t held_since_ns_ = 0;

  struct termios saved_termios_ {};
  volatile sig_atomic_t raw_input_ = 0;
  volatile sig_atomic_t busy_ = 0;
  volatile sig_atomic_t flush_due_ = 0;
  volatile sig_atomic_t timer_armed_ = 0;

  friend class BusyScope;
};

// The process's console on file descriptors 0 and 1 (NO_COLOR and the locale's character set
// read here). Normal exit (atexit), Ctrl-C, SIGTERM, SIGHUP and SIGQUIT restore the terminal.
Console* OpenProcessConsole();
Console* ProcessConsole();  // nullptr before OpenProcessConsole
// The callback stored in LauncherRecord::consoleService.
uint8_t ConsoleService(uint8_t type, int32_t value, const uint8_t* text);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_CONSOLE_H_
