// The action log: every action writes "vivu.do." + its name with the message's fields.
#ifndef TRELVANE_VIVU_ACTION_LOG_H_
#define TRELVANE_VIVU_ACTION_LOG_H_

#include <string_view>

#include "trelvane/kernel_api.h"

namespace tv::vivu {

// Logs "vivu.do.<name>" with eight arguments read from the message as it is now: from name, to
// name, from address, to address (full text form), subject, date and time, area tag, `detail`.
void LogAction(const MessageRecord& msg, std::string_view name, std::string_view detail);

// Logs "vivu.unrecognized.action" with the line as written.
void LogUnrecognized(std::string_view line);

// A lone log message without arguments (no begin and end).
void LogLone(std::string_view id);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_ACTION_LOG_H_
