// Our own pointers into a *.MSG base that `pack` renumbers: the area's scan position and the
// import's mark of the base (import_marks.h). A pack writes their new values into its plan
// (base_upkeep.h) before it renames anything, and they are set from there once the files are
// renamed; a pack cut short is finished, pointers included, before the next run touches a base.
// (A JAM pack keeps every number, so nothing of ours points elsewhere after it.)
#ifndef TRELVANE_KERNEL_SCAN_PACK_POINTERS_H_
#define TRELVANE_KERNEL_SCAN_PACK_POINTERS_H_

#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/base_upkeep.h"

namespace tv::kernel {

// The plan and apply halves for the area's base.
OwnPointers PackPointersOf(const MessageArea& area);

// Finishes the packs of *.MSG areas that a killed run left (their journals), pointers included.
// False when one could not be finished (logged): its base stays as it is until the next run.
bool FinishInterruptedPacks();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SCAN_PACK_POINTERS_H_
