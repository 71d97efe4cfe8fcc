// The 18 message macros of vivu, kept in a USER macro set for one expansion or one action.
#ifndef TRELVANE_VIVU_MESSAGE_MACROS_H_
#define TRELVANE_VIVU_MESSAGE_MACROS_H_

#include <string>
#include <string_view>

#include "trelvane/kernel_api.h"
#include "vivu/message.h"

namespace tv::vivu {

// How the message's texts go into a macro set. kOneLine is for expansions that become lines of a
// file or of the message: a subject or a name may hold CR, LF or other control bytes (from a
// packet, a base, a gateway), which inside a line would end it and forge the next one, so every
// control byte of a value becomes a blank there.
enum class MacroValues { kAsIs, kOneLine };

// A macro set in the USER service holding the message macros with the values the message has
// when the set is built. The set is freed when this object goes.
class MessageMacros {
 public:
  explicit MessageMacros(const MessageContext& ctx, MacroValues values = MacroValues::kAsIs);
  ~MessageMacros();
  MessageMacros(const MessageMacros&) = delete;
  MessageMacros& operator=(const MessageMacros&) = delete;

  // The expanded text (at most 255 bytes).
  std::string Expand(std::string_view text);
  // Whether USER flagged the text just expanded as a line to drop.
  bool LastLineDropped();

 private:
  TvHandle set_ = 0;
};

// Builds the macros, expands `parameter`, frees the set.
std::string ExpandParameter(const MessageContext& ctx, std::string_view parameter);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_MESSAGE_MACROS_H_
