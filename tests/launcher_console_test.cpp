// The console service on a real pseudo-terminal, and into a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher/console.h"
#include "launcher/key_reader.h"
#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"

namespace tv::launcher {
namespace {

// A pseudo-terminal of the given width whose slave side passes bytes unchanged (no LF -> CR LF),
// so that the test sees exactly what the console wrote.
class Pty {
 public:
  explicit Pty(int width) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = 25;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    termios t{};
    tcgetattr(slave_, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Everything the console wrote so far.
  std::string Drain() {
    std::string out;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

ConsoleSetup SetupFor(int fd, const char* codeset = "UTF-8", bool no_color = false) {
  ConsoleSetup s;
  s.in_fd = fd;
  s.out_fd = fd;
  s.codeset = codeset;
  s.no_color = no_color;
  return s;
}

void Write(Console& c, const std::string& text) {
  c.Service(kConsoleWrite, 0, ShortString(text).pas());
}

TEST(LauncherConsole, AttributesBecomeSgrInDosColourOrder) {
  Pty pty(80);
  Console c(SetupFor(pty.slave()));
  ASSERT_EQ(c.mode(), Console::Mode::kTerminalAnsi);
  EXPECT_EQ(c.Service(kConsoleGetAttr, 0, nullptr), 7);  // the terminal's own colours at start

  c.Service(kConsoleSetAttr, 0x11E, nullptr);  // only the low byte counts
  EXPECT_EQ(c.Service(kConsoleGetAttr, 0, nullptr), 0x1E);
  Write(c, "yellow on blue");
  Write(c, "!");  // same attribute: no second sequence
  c.Service(kConsoleSetAttr, 12, nullptr);
  Write(c, "light red");
  c.Service(kConsoleSetAttr, 0x4F, nullptr);
  Write(c, "white on red");
  c.Service(kConsoleSetAttr, 7, nullptr);
  Write(c, "");  // an empty text writes nothing at all
  Write(c, "plain");
  EXPECT_EQ(pty.Drain(),
            "\x1b[0;93;44myellow on blue!\x1b[0;91mlight red\x1b[0;97;41mwhite on red\x1b[0mplain");
}

TEST(LauncherConsole, WrapsAtTheRightEdgeAndClears) {
  Pty pty(10);
  Console c(SetupFor(pty.slave()));
  Write(c, std::string(25, 'a'));
  c.Service(kConsoleNewLine, 0, nullptr);
  Write(c, std::string(10, 'b'));  // exactly the width: the line end adds no empty line
  c.Service(kConsoleNewLine, 0, nullptr);
  Write(c, "12345");
  Write(c, "6789\rxy");  // CR returns to the left edge
  Write(c, "abcdefghij");
  c.Service(kConsoleClrEol, 0, nullptr);
  c.Service(kConsoleClrScr, 0, nullptr);
  EXPECT_EQ(pty.Drain(),
            "aaaaaaaaaa\r\naaaaaaaaaa\r\naaaaa\r\n"
            "bbbbbbbbbb\r\n"
            "123456789\rxyabcdefgh\r\nij\x1b[K\x1b[H\x1b[2J");
}

TEST(LauncherConsole, ConvertsCodePage866AndNeutralisesControlBytes) {
  Pty pty(80);
  Console c(SetupFor(pty.slave()));
  Write(c, "\x8F\xE0\xA8\xA2\xA5\xE2 ok");  // "Привет" in code page 866
  Write(c,
        "a\x1b[2Jb\x01"
        "c\a");  // ESC from a message must not reach the terminal
  EXPECT_EQ(pty.Drain(),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ok"
            "a?[2Jb?c\a");

  Pty cp866(80);
  Console same(SetupFor(cp866.slave(), "CP866"));
  Write(same, "\x8F\xE0\xA8");
  EXPECT_EQ(cp866.Drain(), "\x8F\xE0\xA8");
}

TEST(LauncherConsole, NoColorWritesOnlyTextAndLineEnds) {
  Pty pty(10);
  Console c(SetupFor(pty.slave(), "UTF-8", /*no_color=*/true));
  ASSERT_EQ(c.mode(), Console::Mode::kTerminalText);
  c.Service(kConsoleSetAttr, 12, nullptr);
  c.Service(kConsoleClrScr, 0, nullptr);
  Write(c, std::string(12, 'n'));
  c.Service(kConsoleClrEol, 0, nullptr);
  c.Service(kConsoleNewLine, 0, nullptr);
  EXPECT_EQ(pty.Drain(), std::string(12, 'n') + "\n");
}

TEST(LauncherConsole, PlainOutputIsTheBytesAsTheyAre) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ConsoleSetup s;
    s.in_fd = fds[0];
    s.out_fd = fds[1];
    s.codeset = "UTF-8";  // not a terminal: no conversion whatever the locale
    s.flush_delay_ms = 60000;
    Console c(s);
    ASSERT_EQ(c.mode(), Console::Mode::kPlain);
    c.Service(kConsoleSetAttr, 12, nullptr);
    c.Service(kConsoleClrScr, 0, nullptr);
    Write(c, "a\ab\x8F\x1b");
    c.Service(kConsoleNewLine, 0, nullptr);
    c.Service(kConsoleClrEol, 0, nullptr);
    Write(c, std::string(200, 'z'));
  }  // the end of the console writes what it held
  close(fds[1]);
  std::string got;
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "ab\x8F\x1b\n" + std::string(200, 'z'));
}

TEST(LauncherConsole, KeysWithoutCharacterComeInTwoReads) {
  struct KeyCase {
    const char* typed;
    int first;
    int second;  // -1: no second read
  };
  const KeyCase cases[] =
      {
          {"x", 'x', -1},         {"\n", 13, -1},         {"\x7f", 8, -1},
          {"\x1bOP", 0, 0x3B},    {"\x1b[11~", 0, 0x3B},  {"\x1b[15~", 0, 0x3F},
          {"\x1b[17~", 0, 0x40},  {"\x1b[21~", 0, 0x44},  {"\x1b[[A", 0, 0x3B},
          {"\x1b[A", 0, 0x48},    {"\x1b[B", 0, 0x50},    {"\x1b[D", 0, 0x4B},
          {"\x1b[C", 0, 0x4D},    {"\x1b[1;5C", 0, 0x4D}, {"\x1b[H", 0, 0x47},
          {"\x1bOF", 0, 0x4F},    {"\x1b[5~", 0, 0x49},   {"\x1b[6~", 0, 0x51},
          {"\x1b[2~", 0, 0x52},   {"\x1b[3~", 0, 0x53},   {"\x1b", 27, -1},
          {"\xD0\xB0", 0xA0, -1},  // Cyrillic a from a UTF-8 terminal, in code page 866
      };
  Pty pty(80);
  Console c(SetupFor(pty.slave()));
  EXPECT_EQ(c.Service(kConsoleKeyPressed, 0, nullptr), 0);  // nothing typed yet
  for (const KeyCase& k : cases) {
    pty.Type(k.typed);
    EXPECT_EQ(c.Service(kConsoleReadKey, 0, nullptr), k.first) << k.typed + 1;
    if (k.second >= 0) {
      EXPECT_EQ(c.Service(kConsoleKeyPressed, 0, nullptr), 1) << k.typed + 1;
      EXPECT_EQ(c.Service(kConsoleReadKey, 0, nullptr), k.second) << k.typed + 1;
    }
    EXPECT_EQ(c.Service(kConsoleKeyPressed, 0, nullptr), 0) << k.typed + 1;
  }
  EXPECT_EQ(pty.Drain(), "");  // no echo
}

TEST(LauncherConsole, RawInputEndsWithTheConsole) {
  Pty pty(80);
  termios before{};
  tcgetattr(pty.slave(), &before);
  {
    Console c(SetupFor(pty.slave()));
    c.Service(kConsoleKeyPressed, 0, nullptr);
    termios during{};
    tcgetattr(pty.slave(), &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  }
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(LauncherConsole, UnknownRequestsDoNothing) {
  Pty pty(80);
  Console c(SetupFor(pty.slave()));
  EXPECT_EQ(c.Service(0, 0, nullptr), 0);
  EXPECT_EQ(c.Service(9, 0, nullptr), 0);
  EXPECT_EQ(c.Service(kConsoleWrite, 0, nullptr), 0);  // no text
  EXPECT_EQ(pty.Drain(), "");
}

}  // namespace
}  // namespace tv::launcher
