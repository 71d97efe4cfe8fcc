// A message as FidoNet text lines <-> the Squish way of keeping it: the XMSG header, the control
// information (the kludges before the first body line, each after a 0x01) and the text (every
// other line, SEEN-BY and PATH included, CR after each), neither with a NUL at the end, as hpt
// writes echomail. The lines
// come back exactly as they went in; a netmail message without INTL gets one from its addresses.
#ifndef TRELVANE_KERNEL_MSGBASE_SQUISH_TEXT_H_
#define TRELVANE_KERNEL_MSGBASE_SQUISH_TEXT_H_

#include <string>
#include <string_view>

#include "kernel/msgbase/message_base.h"
#include "kernel/msgbase/squish_format.h"

namespace tv::kernel {

// Fills *xmsg's names, subject, addresses, dates (written from date_text; arrived `now`) and the
// FTS bits of its attributes (the bits above them are kept); *ctrl and *text are replaced.
void StoredToSquish(const StoredMessage& m, uint32_t now, squish::Xmsg* xmsg, std::string* ctrl,
                    std::string* text);
// Everything of *out but its number.
void SquishToStored(const squish::Xmsg& xmsg, std::string_view ctrl, std::string_view text,
                    StoredMessage* out);

// The value of the first kludge NAME in the control information (the text after "NAME:" up to the
// next 0x01 or NUL, blanks at the ends trimmed); "" when there is none.
std::string CtrlKludge(std::string_view ctrl, std::string_view name);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_SQUISH_TEXT_H_
