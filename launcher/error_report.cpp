/*
 * Reports a fatal signal or an uncaught exception without allocating. ArmErrorReport fills
 * g_armed, sets up an alternate signal stack and installs the handlers. OnFatalSignal or
 * OnTerminate then call ReportRunTimeError, which restores the console, writes coloured progress
 * lines through ConsoleLine, opens the report file, builds the record in g_record with BuildRecord
 * and appends it. The Format functions write into caller buffers and answer the byte counts.
 * g_reporting makes a fault during the report end the process without a second report.
 */
#include "launcher/error_report.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "launcher/console.h"
#include "launcher/sgr.h"
#include "trelvane/kernel_api.h"

namespace tv::launcher {

namespace {

// The largest 32-bit signed value.
constexpr int64_t kMemoryCap = 2147483647;
constexpr uint32_t kOsId = 0x0BAD0BAD;
constexpr char kFileName[] = "$trelvane.err";
constexpr char kContactLine[] = "[:] trelvane developers, 2:5020/9999, trelvane@localhost";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr uint8_t kWhite = 15, kGrey = 7, kYellow = 14;

// A fixed-size text built without allocation.
struct Text {
  char data[4096];
  size_t size = 0;
  void Add(const char* s, size_t n) {
    // Text past the 4096 bytes is cut silently: with 4090 bytes used, adding 10 copies 6.
    if (n > sizeof data - size) n = sizeof data - size;
    memcpy(data + size, s, n);
    size += n;
  }
  void Add(const char* s) { Add(s, strlen(s)); }
  void AddDecimal(int64_t v) {
    char b[32];
    // Enough room, since FormatDecimal writes at most 20 bytes.
    Add(b, FormatDecimal(v, b));
  }
};

// Everything prepared at arming time.
struct Armed {
  char path[4096];
  int64_t utc_offset = 0;       // local time minus UTC, seconds
  int64_t memory_fallback = 0;  // from sysconf, when /proc cannot be read
  int console_fd = 1;
  bool ansi = false;
  const char* line_end = "\n";
};

// Filled only by ArmErrorReport; after a fault it is only read.
Armed g_armed;
// Set on entry to the report; a second fault sees it set.
volatile sig_atomic_t g_reporting = 0;
// The handlers run on this stack, so they can still run when the fault overflowed the normal
// stack.
alignas(16) char g_alt_stack[64 * 1024];
Text g_record;
Text g_console_line;
// A static read buffer: only what one read returns, up to 8192 bytes, is searched.
char g_meminfo[8192];

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Gives up on any error other than EINTR, and on a write of zero bytes.
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// One console line in an attribute; the colour is shown only where the console shows colours.
void ConsoleLine(uint8_t attr, const char* a, const char* b = "", size_t b_len = 0) {
  Text& t = g_console_line;
  // One shared buffer, reset for each line.
  t.size = 0;
  if (g_armed.ansi) {
    char sgr[kSgrMax];
    t.Add(sgr, FormatSgr(attr, sgr));
  }
  t.Add(a);
  t.Add(b, b_len);
  t.Add(g_armed.line_end);
  WriteAll(g_armed.console_fd, t.data, t.size);
}

int64_t AvailableMemory() {
  int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n;
    do n = read(fd, g_meminfo, sizeof g_meminfo);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n > 0) {
      int64_t v = MemAvailableFrom(g_meminfo, static_cast<size_t>(n));
      if (v >= 0) return v;
    }
  }
  // Used when /proc/meminfo cannot be opened or read, or lacks the MemAvailable line.
  return g_armed.memory_fallback;
}

void BuildRecord(int code, uint32_t address, uint32_t self) {
  Text& r = g_record;
  r.size = 0;
  char b[64];
  r.Add("--- ");
  // The UTC offset fixed at arming time turns the current time into local time without calling
  // localtime.
  r.Add(b, FormatFtnDateTime(static_cast<int64_t>(time(nullptr)) + g_armed.utc_offset, b));
  r.Add("\r\nRun-Time Error Code #");
  r.AddDecimal(code);
  r.Add("\r\nRun-Time Error Address #");
  r.Add(b, FormatHexLong(address, b));
  // Each record line ends in CR LF.
  r.Add("\r\nIOState #0\r\nHeap #");
  r.Add(b, FormatThousands(AvailableMemory(), b));
  r.Add("\r\nTypesSelf #");
  r.Add(b, FormatHexLong(self, b));
  r.Add("\r\nOS #Linux\r\nOSid #");
  r.Add(b, FormatHexLong(kOsId, b));
  r.Add("\r\nProgID #Trelvane\r\nProgVersion #");
  // VersionText of the system version word: byte 3 . byte 2 [. byte 1].
  r.AddDecimal((TV_SYSTEM_VERSION >> 24) & 0xFF);
  r.Add(".");
  r.AddDecimal((TV_SYSTEM_VERSION >> 16) & 0xFF);
  if (((TV_SYSTEM_VERSION >> 8) & 0xFF) != 0) {
    r.Add(".");
    r.AddDecimal((TV_SYSTEM_VERSION >> 8) & 0xFF);
  }
  r.Add("\r\nSShot\r\nSShot_End\r\n");
}

// Ends the process the way the error would have ended it without the report.
[[noreturn]] void EndWithoutReport(int code) {
  // For a signal: restore the default action, unblock the signal and raise it again, with
  // _exit(128 + code) as the end when raise returns.
  if (code != kUncaughtExceptionCode) {
    signal(code, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, code);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(code);
    _exit(128 + code);
  }
  // The uncaught-exception code ends the process with exit code 217.
  _exit(code);
}

[[noreturn]] void ReportRunTimeError(int code, uintptr_t address) {
  if (g_reporting) EndWithoutReport(code);  // a fault inside the report itself
  g_reporting = 1;
  // Held output is written and the terminal's mode restored before the report lines appear.
  if (Console* c = ProcessConsole()) c->EmergencyRestore();

  char b[32];
  ConsoleLine(kWhite, "");
  ConsoleLine(kWhite, "[*] Run-Time Error intercepter activated *");
  Text& t = g_record;  // borrowed for the line before the record is built
  t.size = 0;
  // Example: address 0x401A2B and code 11 give "00401A2B: #011".
  t.Add(b, FormatHexLong(static_cast<uint32_t>(address), b));
  t.Add(": #");
  t.Add(b, FormatPadded3(code, b));
  ConsoleLine(kWhite, "[i] Run-time error at ", t.data, t.size);
  ConsoleLine(kGrey, "[*] Working...");

  // O_NOFOLLOW: the report folder may be shared (the current folder of whoever started us), and a
  // link planted under the report's name must not make us append to some other file.
  int fd = open(g_armed.path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ConsoleLine(kGrey, "[*] Appending to $trelvane.err");
  } else {
    ConsoleLine(kGrey, "[*] Creating $trelvane.err");
    fd = open(g_armed.path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      int rc = errno;
      char n[32];
      // The errno of the failed create is shown, and the process then ends without a report.
      ConsoleLine(kGrey, "[!] Cannot create $trelvane.err, rc#=", n, FormatDecimal(rc, n));
      EndWithoutReport(code);
    }
  }
  // TypesSelf is the address of ReportRunTimeError, cut to 32 bits.
  BuildRecord(code, static_cast<uint32_t>(address),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ReportRunTimeError)));
  WriteAll(fd, g_record.data, g_record.size);
  close(fd);
  ConsoleLine(kGrey, "[*] Closed $trelvane.err");

  ConsoleLine(kYellow, "[:] Please send $trelvane.err to");
  ConsoleLine(kYellow, kContactLine);
  ConsoleLine(kWhite, "[*] Done. Exiting with errorlevel 255.");
  ConsoleLine(kGrey, "");
  // Sets the colours back to the default before the process ends.
  if (g_armed.ansi) WriteAll(g_armed.console_fd, "\x1b[0m", 4);
  _exit(kReportExitCode);
}

uintptr_t FaultAddress(const siginfo_t* info, void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  // On these machines the address is the instruction pointer saved in the signal context.
  if (uc != nullptr) return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc != nullptr) return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
  // Elsewhere it is the address the kernel put in siginfo, or 0 when there is none.
  return reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  ReportRunTimeError(sig, FaultAddress(info, context));
}

void OnTerminate() {
  // The address reported is where this function returns to.
  ReportRunTimeError(kUncaughtExceptionCode,
                     reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void PrepareReportPath() {
  const char* home = getenv("TRELVANE_HOME");
  char dir[4096];
  if (home != nullptr && home[0] != '\0') {
    // strncpy may leave the text unterminated, so the last byte is set to NUL.
    strncpy(dir, home, sizeof dir - 1);
    dir[sizeof dir - 1] = '\0';
  } else if (getcwd(dir, sizeof dir) == nullptr) {
    // When getcwd fails the directory is empty, and the report name stays relative.
    dir[0] = '\0';
  }
  size_t n = strlen(dir);
  // 4096 − 14 − 2 = 4080: longer directories leave no room for the '/', the name and its NUL.
  if (n > sizeof g_armed.path - sizeof kFileName - 2) n = 0;  // absurd length: current directory
  memcpy(g_armed.path, dir, n);
  // Example: "/data" and "/data/" both give "/data/$trelvane.err".
  if (n > 0 && dir[n - 1] != '/') g_armed.path[n++] = '/';
  memcpy(g_armed.path + n, kFileName, sizeof kFileName);
}

}  // namespace

size_t FormatDecimal(int64_t value, char* out) {
  char digits[24];
  size_t n = 0;
  // The negation is done in unsigned arithmetic, so INT64_MIN is handled as well.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The do-while writes "0" for zero. Digits come out lowest first and are reversed below: -45
  // gives "-45".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t k = 0;
  if (value < 0) out[k++] = '-';
  while (n > 0) out[k++] = digits[--n];
  return k;
}

size_t FormatThousands(int64_t value, char* out) {
  char plain[24];
  size_t n = FormatDecimal(value, plain);
  size_t start = value < 0 ? 1 : 0;
  size_t digits = n - start;
  size_t k = 0;
  if (start == 1) out[k++] = '-';
  for (size_t i = 0; i < digits; ++i) {
    // A comma goes before every digit that has a multiple of three digits after it: for 1234567,
    // before the 2 and the 5.
    if (i > 0 && (digits - i) % 3 == 0) out[k++] = ',';
    out[k++] = plain[start + i];
  }
  return k;
}

size_t FormatHexLong(uint32_t value, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  // The most significant nibble comes first: 0x1F gives "0000001F".
  for (int i = 0; i < 8; ++i) out[i] = kHex[(value >> (28 - 4 * i)) & 0xF];
  return 8;
}

size_t FormatPadded3(int value, char* out) {
  char plain[24];
  size_t n = FormatDecimal(value, plain);
  size_t k = 0;
  // Only shorter numbers are padded: 5 gives "005", and 1234 stays "1234".
  for (size_t i = n; i < 3; ++i) out[k++] = '0';
  memcpy(out + k, plain, n);
  return k + n;
}

size_t FormatFtnDateTime(int64_t local_seconds, char* out) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t days = local_seconds / 86400;
  int64_t secs = local_seconds % 86400;
  // Division truncates toward zero, so a negative remainder borrows a day: -1 gives day -1 and
  // 86399 seconds.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Example: 0 seconds gives day 1, month 1, year 1970, which is "01 Jan 70  00:00:00"; -1 seconds
  // gives "31 Dec 69  23:59:59".
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  auto two = [](int64_t v, char* p) {
    p[0] = static_cast<char>('0' + (v / 10) % 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  two(day, out);
  out[2] = ' ';
  memcpy(out + 3, kMonths + 3 * (month - 1), 3);
  out[6] = ' ';
  two(year % 100, out + 7);
  // Two blanks separate the year from the time.
  out[9] = ' ';
  out[10] = ' ';
  two(secs / 3600, out + 11);
  out[13] = ':';
  two(secs / 60 % 60, out + 14);
  out[16] = ':';
  two(secs % 60, out + 17);
  return 19;
}

int64_t MemAvailableFrom(const char* meminfo, size_t size) {
  static const char kKey[] = "MemAvailable:";
  const size_t key_len = sizeof kKey - 1;
  for (size_t i = 0; i + key_len <= size; ++i) {
    // The key counts only at the start of a line.
    if ((i != 0 && meminfo[i - 1] != '\n') || memcmp(meminfo + i, kKey, key_len) != 0) continue;
    size_t p = i + key_len;
    while (p < size && meminfo[p] == ' ') ++p;
    int64_t kb = 0;
    bool any = false;
    while (p < size && meminfo[p] >= '0' && meminfo[p] <= '9') {
      // Once the figure reaches the cap, later digits are read but not added, so kb cannot
      // overflow.
      if (kb < kMemoryCap) kb = kb * 10 + (meminfo[p] - '0');
      any = true;
      ++p;
    }
    if (!any) return -1;
    // Example: "MemAvailable:   123 kB" gives 125,952; 2,097,152 kB or more gives the cap.
    int64_t bytes = kb >= kMemoryCap / 1024 + 1 ? kMemoryCap : kb * 1024;
    return bytes > kMemoryCap ? kMemoryCap : bytes;
  }
  return -1;
}

void ArmErrorReport() {
  PrepareReportPath();
  time_t now = time(nullptr);
  struct tm local {};
  // The offset is taken here because localtime_r may not be called from a signal handler.
  if (localtime_r(&now, &local) != nullptr) g_armed.utc_offset = local.tm_gmtoff;
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  int64_t mem = pages > 0 && page_size > 0 ? static_cast<int64_t>(pages) * page_size : 0;
  // The fallback is the available physical pages times the page size, capped like the /proc
  // figure, or 0 when sysconf fails.
  g_armed.memory_fallback = mem > kMemoryCap ? kMemoryCap : mem;
  if (Console* c = ProcessConsole()) {
    g_armed.console_fd = c->out_fd();
    g_armed.ansi = c->mode() == Console::Mode::kTerminalAnsi;
    // These are copies of the console's settings, so the report writes in the same way the console
    // does.
    g_armed.line_end = c->mode() == Console::Mode::kTerminalAnsi ? "\r\n" : "\n";
  }

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  // SA_RESETHAND gives a second delivery of the same signal its default action.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  // While a report runs, the other fatal signals wait.
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  std::set_terminate(OnTerminate);
}

}  // namespace tv::launcher
