#include "kernel/transit/outbound_move.h"

namespace tv::kernel {

int MoveGatheredMail() {
  return 0;
}

}  // namespace tv::kernel
