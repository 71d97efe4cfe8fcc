// The fuzz targets compile the message-base sources alone, without the kernel's log: a base that
// logs (a failed flush in its destructor) writes nowhere here.
#include "kernel/log.h"

namespace tv::kernel {

void LogWrite(std::string_view, const std::vector<std::string>&) {}

}  // namespace tv::kernel
