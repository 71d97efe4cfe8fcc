// The Squish implementation of MessageBase (squish_format.h, doc/formats/squish.md).
//
// A message's number is its UMSGID: Squish numbers messages by their place in the index and
// renumbers them when one is deleted, while the UMSGID stays. Writes hold the Squish lock: a
// write lock on byte 0 of the .sqd, length 1, as the other Squish writers on Linux take it
// (waited for up to 10 seconds, then the write is refused with "locked by another program").
// The header and the index are read again whenever the lock is taken.
//
// Write order, so that a reader beside us (which takes no lock) never sees half a message: the
// whole frame is written first, then the links of the chain, then the index record (the commit
// point: a reader finds messages through the index), then the base header. A deleted message
// leaves the index first. Its frame goes onto the free chain, and a new message whose frame fits
// into a free one (first fit, as the other writers choose) takes it.
//
// max_msg and skip_msg of the base header are honoured on every append: while the base holds
// max_msg messages or more, the first message after the skip_msg kept ones is deleted.
//
// Damage found at open (a header claiming more messages than the index holds, frame offsets
// outside the file) is logged once and the base takes no writes; reads go on through the index.
// A broken free chain is left alone: new frames then go at the end of the file. Every walk of a
// chain is bounded by the number of frames the file can hold.
#ifndef TRELVANE_KERNEL_MSGBASE_SQUISH_BASE_H_
#define TRELVANE_KERNEL_MSGBASE_SQUISH_BASE_H_

#include <memory>
#include <string>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

std::unique_ptr<MessageBase> OpenSquishBase(const std::string& path, BaseStatus* status);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_SQUISH_BASE_H_
