/*
 * Writes vivu's log entries through the kernel log. Each action entry gets the "vivu.do." prefix
 * and eight fields taken from the message at the time of the call. Two smaller calls log an
 * unrecognized action line or a lone identifier with no arguments.
 */
#include "vivu/action_log.h"

#include <string>

#include "trelvane/address.h"
#include "trelvane/kernel.h"
#include "trelvane/short_string.h"
#include "vivu/message.h"

namespace tv::vivu {

void LogAction(const MessageRecord& msg, std::string_view name, std::string_view detail) {
  std::string id = "vivu.do." + std::string(name);
  std::string from = Addr2Str(FromAddressOf(msg));
  std::string to = Addr2Str(ToAddressOf(msg));
  // The fields are read when the call is made, so an action that logs after changing the message
  // shows the new values, such as the subject "New Old" after SETSUBJ.
  k::Log(id, {FromPas(msg.fromName), FromPas(msg.toName), from, to, FromPas(msg.subject),
              FromPas(msg.dateTime), FromPas(msg.areaTag), detail});
}

void LogUnrecognized(std::string_view line) {
  k::Log("vivu.unrecognized.action", {line});
}

void LogLone(std::string_view id) {
  logMessage(ShortString("Main").pas(), ShortString(id).pas());
}

}  // namespace tv::vivu
