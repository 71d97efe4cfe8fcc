// The JAM implementation of MessageBase. Writes hold the JAM lock (a write lock on byte 0 of the
// .jhr, length 1, waited for up to 10 seconds; taken as an open-file-description lock, so that no
// other descriptor's close in this process can drop it) and are ordered so that a crash at any
// moment leaves every message as before or as after: text and header are appended (and synced)
// first, the index record is the commit point, the old header of a moved one is marked deleted
// last. Whenever the lock is taken anew, sizes and the fixed header are read again before a write.
// A change that keeps a header's size is written in place; a header that grows is appended alone,
// sharing the text unless the text changed (doc/message_bases.md).
//
// Its three write modes (MessageBase::SetSyncWrites, SetGatherAppends, Flush):
//
//   mode    set by              JAM lock                 syncs              a killed process /
//                                                                           a system crash leaves
//   ------  ------------------  -----------------------  -----------------  ----------------------
//   sync    the default;        taken and released by    .jdt and .jhr      every message as
//           SetSyncWrites(true) each write               before each        before or after /
//                                                        commit point       the same
//   batch   SetSyncWrites       taken by a write, held   none until Flush   every message as
//           (false)             for about 5 ms of        (then all three    before or after /
//                               writes, then given back  files)             writes since the last
//                               (sizes re-read at the                       Flush may be lost
//                               next take)
//   gather  batch, then         taken by the first       as batch           messages still in
//           SetGatherAppends    write, held until Flush                     memory absent, the
//           (true)              (appends kept in memory                     written ones whole /
//                               up to 1 MB, written at                      as batch
//                               Flush or before any
//                               other use of the base)
//
// In gather mode a failed write cuts the three files back to where the batch began and refuses
// the rest of the batch, so a batch that fails is in the base not at all.
//
// The write order is the same in every mode; only the syncs and the size of the writes differ.
// Import uses gather (its packets go only after Flush), scan and export use batch.
#ifndef TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_
#define TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_

#include <memory>
#include <string>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

std::unique_ptr<MessageBase> OpenJamBase(const std::string& path, BaseStatus* status);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_
