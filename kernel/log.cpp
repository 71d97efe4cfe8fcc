/*
 * Turns message identifiers into log lines, all through one process-wide LogState. LogOpen opens
 * the append-only text and raw files and loads the language table. LogWrite looks an identifier up
 * and fills %1..%9 from its arguments. It writes the result with class and date to the text log,
 * and as identifier plus arguments to the raw log. Unless the class is '-' or the run is quiet, it
 * also writes it to the console in the class's colour. The extern "C" functions build one message
 * an argument at a time (logBegin, logArg, then logMessage), and LogClose closes the files and
 * forgets the table.
 */
#include "kernel/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "kernel/entry_guard.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "trelvane/fd_io.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// logArg silently drops any argument past this count.
constexpr size_t kMaxArgs = 16;  // %1..%9 reach nine; the raw log keeps a few more

// One language-file entry; the class is one of '!', '*', '+' or '-', and the text may hold %1..%9
// and %%.
struct Entry {
  char cls = '+';
  std::string text;
};

struct LogState {
  // A descriptor of -1 means that file is not written; LogWrite checks before each write.
  int log_fd = -1;
  int raw_fd = -1;
  bool open = false;
  std::unordered_map<std::string, Entry> language;  // keyed by the folded identifier
  std::vector<std::string> pending;                 // arguments between logBegin and logMessage
};

// A function-local static, so the state exists at first use from any entry point, even before
// LogOpen.
LogState& L() {
  static LogState state;
  return state;
}

// A log that cannot be written has nowhere to report it: the line is lost.
void WriteAll(int fd, const std::string& bytes) {
  (void)files::WriteAll(fd, bytes.data(), bytes.size());
}

int OpenAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Day, month abbreviation, two-digit year and time of day, all in local time; the % 12 keeps the
// month index inside the table.
std::string DateText() {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  snprintf(buf, sizeof buf, "%02d %s %02d %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12],
           tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Console attribute for a class; '+' and any unknown class get the plain attribute 7.
uint8_t ClassAttr(char cls) {
  switch (cls) {
    case '!':
      return 12;  // light red
    case '*':
      return 14;  // yellow
    case '-':
      return 8;  // dark grey
    case '?':
      return 13;  // light magenta
    default:
      return 7;
  }
}

// Keys were upper-cased on loading, so lookup ignores case; the pointer stays valid until the
// table is cleared by LogLoadLanguage or LogClose.
const Entry* Lookup(std::string_view id) {
  LogState& l = L();
  auto it = l.language.find(UpperText(id));
  return it == l.language.end() ? nullptr : &it->second;
}

// %1..%9 take args[0..8], a missing argument gives nothing, %% gives %, and any other % is copied;
// e.g. "got %1 of %2%%" with {"3","7"} gives "got 3 of 7%".
std::string Format(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n >= '1' && n <= '9') {
        size_t k = static_cast<size_t>(n - '1');
        if (k < args.size()) out += args[k];
        ++i;
        continue;
      }
      if (n == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void WriteRaw(LogState& l, std::string_view id, const std::vector<std::string>& args) {
  if (l.raw_fd < 0) return;
  std::string raw(id);
  for (const std::string& a : args) {
    raw += '\t';
    // Tabs and line ends inside an argument become spaces, so each message stays one line with
    // tab-separated fields.
    for (char c : a) raw += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  }
  raw += '\n';
  WriteAll(l.raw_fd, raw);
}

}  // namespace

// The table is cleared first, so a file that cannot be read leaves it empty. A line reads
// identifier, blanks, class, blanks, text. Blank lines, ';' lines, and lines with no class or an
// unknown one are skipped. For a duplicate identifier the first entry wins and the later one is
// not counted.
int LogLoadLanguage(const std::string& path) {
  LogState& l = L();
  l.language.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Lets files with CRLF line ends load the same as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == ';') continue;
    size_t id_end = line.find_first_of(" \t", i);
    if (id_end == std::string::npos) continue;
    std::string id = line.substr(i, id_end - i);
    size_t c = line.find_first_not_of(" \t", id_end);
    if (c == std::string::npos) continue;
    char cls = line[c];
    if (cls != '!' && cls != '*' && cls != '+' && cls != '-') continue;
    size_t t = line.find_first_not_of(" \t", c + 1);
    Entry e{cls, t == std::string::npos ? std::string() : line.substr(t)};
    if (l.language.emplace(UpperText(id), std::move(e)).second) ++count;
  }
  return count;
}

// Without an entry the fallback reads like "x.y: a | b" for id x.y and args {"a","b"}, or "x.y:"
// with no arguments.
std::string LogText(std::string_view id, const std::vector<std::string>& args) {
  const Entry* e = Lookup(id);
  if (e != nullptr) return Format(e->text, args);
  std::string out(id);
  out += ':';
  for (size_t i = 0; i < args.size(); ++i) out += (i == 0 ? " " : " | ") + args[i];
  return out;
}

bool LogOpen(const LogSettings& settings) {
  // Closing first means a second LogOpen does not leave the earlier descriptors open.
  LogClose();
  LogState& l = L();
  l.open = true;
  std::string log_error;
  if (!settings.log_file.empty()) {
    l.log_fd = OpenAppend(settings.log_file);
    if (l.log_fd < 0) log_error = std::strerror(errno);
  }
  std::string raw_error;
  if (!settings.raw_file.empty()) {
    l.raw_fd = OpenAppend(settings.raw_file);
    if (l.raw_fd < 0) raw_error = std::strerror(errno);
  }
  // The language is loaded before the two warnings below are written, so they get localized text,
  // and the text log is already open to take them.
  bool language_ok = settings.language_file.empty() || LogLoadLanguage(settings.language_file) >= 0;
  if (!language_ok) LogWrite("kernel.language.missing", {settings.language_file});
  if (!raw_error.empty()) LogWrite("kernel.log.cannot.open", {settings.raw_file, raw_error});
  if (log_error.empty()) return true;
  // Without its log a run would leave no trace (under -q not even on the console): say so where
  // it is seen even when standard output goes nowhere, and let the caller stop.
  std::vector<std::string> args{settings.log_file, log_error};
  WriteRaw(l, "kernel.log.cannot.open", args);
  std::string line = "trelvane: " + OneLineText(LogText("kernel.log.cannot.open", args)) + "\n";
  WriteAll(2, line);
  return false;
}

// Descriptors go back to -1, so later writes skip the files and a second call closes nothing
// twice.
void LogClose() {
  LogState& l = L();
  if (l.log_fd >= 0) close(l.log_fd);
  if (l.raw_fd >= 0) close(l.raw_fd);
  l.log_fd = l.raw_fd = -1;
  l.open = false;
  l.language.clear();
  l.pending.clear();
}

void LogWrite(std::string_view id, const std::vector<std::string>& args) {
  LogState& l = L();
  const Entry* e = Lookup(id);
  // An identifier without an entry is written with class '?', which the console shows in its own
  // colour.
  char cls = e != nullptr ? e->cls : '?';
  // Log lines never carry control bytes: a message text from outside must not start a new log line
  // or send escape sequences to the terminal.
  std::string text = OneLineText(LogText(id, args));
  if (l.log_fd >= 0) {
    std::string line;
    line.reserve(text.size() + 24);
    line += cls;
    line += ' ';
    line += DateText();
    line += ' ';
    line += text;
    line += '\n';
    WriteAll(l.log_fd, line);
  }
  WriteRaw(l, id, args);
  // Details stay in the files; the console shows what a user watching the run needs.
  RunState& run = Run();
  if (cls != '-' && !run.quiet && run.record != nullptr) {
    ConsoleSetAttr(ClassAttr(cls));
    ConsoleWrite(text, false);
    ConsoleSetAttr(run.start_attr);
    ConsoleWrite("", true);
  }
}

// Anything LogWrite throws is caught here, so the noexcept promise holds even when reporting
// itself fails.
void LogEntryFailure(const char* operation, std::string_view what) noexcept {
  try {
    LogWrite("kernel.internal.error", {operation, std::string(what)});
  } catch (...) {
    // Nothing is left to report it with.
  }
}

}  // namespace tv::kernel

using tv::PasView;
using tv::kernel::Guarded;
using tv::kernel::L;

extern "C" {

void logBegin(void) noexcept {
  // Drops arguments left by a message that never reached logMessage.
  L().pending.clear();
}

void logArg(const uint8_t* text) noexcept {
  Guarded("logArg", [&] {
    if (L().pending.size() < tv::kernel::kMaxArgs) L().pending.emplace_back(PasView(text));
  });
}

// The section argument is not used.
void logMessage(const uint8_t* /*section*/, const uint8_t* id) noexcept {
  Guarded("logMessage", [&] {
    std::vector<std::string> args;
    // Swapping empties the pending list before the write, so the next message starts with no
    // arguments even if LogWrite throws.
    args.swap(L().pending);
    tv::kernel::LogWrite(PasView(id), args);
  });
}

void logEnd(void) noexcept {
  L().pending.clear();
}

}  // extern "C"
