/*
 * Default behaviour behind the MessageBase interface plus the two free functions for a base path:
 * NumbersAfter filters Numbers(), the reply-link calls refuse, MessageBaseExists stats the file a
 * base of that type is made with, and OpenMessageBase hands off to the JAM, Squish or *.MSG opener
 * after making the parent folder.
 */
#include "kernel/msgbase/message_base.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "kernel/msgbase/jam_base.h"
#include "kernel/msgbase/msg_base.h"
#include "kernel/msgbase/squish_base.h"

namespace tv::kernel {

// Walks the whole Numbers() list, so a base that can answer more cheaply overrides this.
std::vector<uint32_t> MessageBase::NumbersAfter(uint32_t after) {
  std::vector<uint32_t> out;
  for (uint32_t n : Numbers())
    if (n > after) out.push_back(n);
  return out;
}

// Both link calls refuse, as ReplyFieldsKept answers kNone by default.
BaseStatus MessageBase::ReadThread(uint32_t /*number*/, ThreadIds* /*out*/) {
  return BaseStatus::Error("", -1, "this base keeps no reply links");
}

BaseStatus MessageBase::WriteReplyLinks(uint32_t /*number*/, const ReplyLinks& /*links*/) {
  return BaseStatus::Error("", -1, "this base keeps no reply links");
}

bool MessageBaseExists(BaseType type, const std::string& path) {
  struct stat st {};
  // For *.MSG the path is the folder itself, so stat checks that.
  std::string file = type == BaseType::kJam      ? path + ".jhr"
                     : type == BaseType::kSquish ? path + ".sqd"
                                                 : path;
  return stat(file.c_str(), &st) == 0;
}

std::unique_ptr<MessageBase> OpenMessageBase(BaseType type, const std::string& path,
                                             BaseStatus* status) {
  // status may be null; it is only written when given.
  if (path.empty()) {
    if (status != nullptr) *status = BaseStatus::Error(path, -1, "no path");
    return nullptr;
  }
  if (type == BaseType::kJam || type == BaseType::kSquish) {
    // A JAM or Squish base is files beside each other; a new one gets its folder first.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The error_code overload keeps create_directories from throwing.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return type == BaseType::kJam ? OpenJamBase(path, status) : OpenSquishBase(path, status);
  }
  return OpenMsgBase(path, status);
}

}  // namespace tv::kernel
