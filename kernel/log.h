// The localized log: identifiers looked up in the language file, written to LogFile with class and
// date, echoed on the console, and written raw (identifier and arguments) to Log.Raw.
#ifndef TRELVANE_KERNEL_LOG_H_
#define TRELVANE_KERNEL_LOG_H_

#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

struct LogSettings {
  std::string log_file;       // appended; "" writes no text log
  std::string raw_file;       // appended; "" writes no raw log
  std::string language_file;  // "" leaves every identifier without text
};

// Opens the files of the run. A raw log or language file that cannot be opened is logged and the
// run goes on without it. A text log that cannot be opened is reported on standard error (and in
// the raw log) and answers false: the caller ends the run before it does anything.
bool LogOpen(const LogSettings& settings);
void LogClose();

// One message. Before LogOpen (or after LogClose) it goes to the console only.
void LogWrite(std::string_view id, const std::vector<std::string>& args);

// The text a message would have, without class and date: the language text with its arguments, or
// "identifier: arg1 | arg2" when the language file has no such identifier.
std::string LogText(std::string_view id, const std::vector<std::string>& args);

// Reads a language file; answers the number of identifiers loaded, -1 when it cannot be read.
int LogLoadLanguage(const std::string& path);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_LOG_H_
