// The *.MSG implementation of MessageBase: a folder of N.msg files (the extension in any case), one
// message each. A 1.msg whose subject is "HighWater mark" is the high-water mark of other software
// (its replyTo word), not a message. Every write goes through a temporary file: a new message is
// linked to its name (never replacing one), a changed one renamed over the old.
#ifndef TRELVANE_KERNEL_MSGBASE_MSG_BASE_H_
#define TRELVANE_KERNEL_MSGBASE_MSG_BASE_H_

#include <memory>
#include <string>
#include <string_view>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

inline constexpr size_t kMsgHeaderSize = 190;
inline constexpr size_t kMsgMaxFileSize = 16 * 1024 * 1024;  // larger files are refused as damaged

// The subject of a 1.msg that holds the high-water mark (in its replyTo word), not a message.
inline constexpr char kMsgHighWaterSubject[] = "HighWater mark";

// "123.msg" in any case -> 123; 0 for any other name.
uint32_t MsgNumberOfName(const char* name);

std::unique_ptr<MessageBase> OpenMsgBase(const std::string& path, BaseStatus* status);

// One stored-message file <-> a message (exposed for the tests and the fuzz target). `file` names
// it in the status.
BaseStatus DecodeMsgFile(std::string_view bytes, const std::string& file, StoredMessage* out,
                         uint16_t* reply_to);
std::string EncodeMsgFile(const StoredMessage& message, uint16_t reply_to);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_MSG_BASE_H_
