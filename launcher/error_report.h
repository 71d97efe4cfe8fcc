// The run-time error report. A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: code = the
// signal number) or an uncaught C++ exception (code 217) is announced on the console, a twelve-line
// record is appended to "$trelvane.err" and the process ends with exit code 255.
//
// Everything the report does after the fault is async-signal-safe: it runs on its own signal
// stack, formats into static buffers and writes with write(2). It does not call back into the
// kernel for its console lines (conSetColor/conWriteLn may take the kernel's state, which the fault
// may have left half-changed); it writes the same texts with the same colours straight to the
// console's file descriptor. What can be known in advance - the report file's path, the local time
// offset, the fallback memory figure, the console mode - is prepared when the report is armed.
#ifndef TRELVANE_LAUNCHER_ERROR_REPORT_H_
#define TRELVANE_LAUNCHER_ERROR_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tv::launcher {

inline constexpr int kUncaughtExceptionCode = 217;
inline constexpr int kReportExitCode = 255;

// Arms the report for the rest of the process (call once, after OpenProcessConsole and before
// kernelInit). The report file lives in $TRELVANE_HOME when set, else in the current directory of
// this moment.
void ArmErrorReport();

// Async-signal-safe formatters (no allocation, no locale); each answers the number of bytes
// written into `out`.
size_t FormatDecimal(int64_t value, char* out);    // at most 20 bytes
size_t FormatThousands(int64_t value, char* out);  // 1234567 -> 1,234,567; at most 27 bytes
size_t FormatHexLong(uint32_t value, char* out);   // eight upper-case digits
size_t FormatPadded3(int value, char* out);        // 5 -> 005 (PadLeftTo with '0', width 3)
// The FidoNet date text (19 bytes) of `local_seconds`, seconds since 1970 in local time.
size_t FormatFtnDateTime(int64_t local_seconds, char* out);

// The available memory from the text of /proc/meminfo (MemAvailable, in bytes), capped at
// 2147483647; -1 when the line is missing.
int64_t MemAvailableFrom(const char* meminfo, size_t size);

}  // namespace tv::launcher

#endif  // TRELVANE_LAUNCHER_ERROR_REPORT_H_
