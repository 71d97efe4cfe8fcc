// MoveGatheredMail (outbound_move.h) with the clock given: the weekday of new bundles and the age
// of busy flags and of empty bundles are taken from `now`, so a test can move mail on another day.
#ifndef TRELVANE_KERNEL_TRANSIT_MOVE_GATHERED_H_
#define TRELVANE_KERNEL_TRANSIT_MOVE_GATHERED_H_

#include <ctime>

namespace tv::kernel {

int MoveGatheredMailAt(std::time_t now);

// An empty bundle younger than this is never used again: the link may still hold the file of
// that name it received unprocessed. An older one is replaced by a new bundle of the same name.
inline constexpr std::time_t kEmptyBundleRest = 24 * 3600;

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_MOVE_GATHERED_H_
