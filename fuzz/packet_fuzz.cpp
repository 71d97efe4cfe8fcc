// libFuzzer target: any bytes as a packet file. The reader must end every input with a message,
// the end or damage at an offset inside the file, within bounded memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kernel/packet/packet_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("packet", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  tv::kernel::PacketReader reader(fd);
  tv::kernel::PacketHeader header;
  if (reader.ReadHeader(&header)) {
    tv::kernel::PacketMessage message;
    for (;;) {
      tv::kernel::PacketReader::Result r = reader.Next(&message);
      if (r == tv::kernel::PacketReader::Result::kMessage) {
        if (message.offset < 58 || message.offset >= static_cast<int64_t>(size)) abort();
        continue;
      }
      if (r == tv::kernel::PacketReader::Result::kDamaged &&
          (reader.error_offset() < 0 || reader.error_offset() > static_cast<int64_t>(size)))
        abort();
      break;
    }
  }
  close(fd);
  return 0;
}
