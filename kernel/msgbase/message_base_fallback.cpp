// Used only while no message-base implementation is linked in: the real OpenMessageBase (a strong
// definition) replaces it.
#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

__attribute__((weak)) std::unique_ptr<MessageBase> OpenMessageBase(BaseType /*type*/,
                                                                   const std::string& path,
                                                                   BaseStatus* status) {
  *status = BaseStatus::Error(path, -1, "message bases are not available in this build");
  return nullptr;
}

}  // namespace tv::kernel
