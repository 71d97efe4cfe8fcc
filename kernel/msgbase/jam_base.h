// The JAM implementation of MessageBase. Writes hold the JAM lock (an fcntl write lock on byte 0
// of the .jhr, length 1, waited for up to 10 seconds) and are ordered so that a crash at any moment
// leaves every message as before or as after: text and header are appended (and synced) first, the
// index record is the commit point, the old header is marked deleted last.
//
// Its three write modes (MessageBase::SetSyncWrites, SetGatherAppends, Flush):
//
//   mode    set by              JAM lock                 syncs              a killed process /
//                                                                           a system crash leaves
//   ------  ------------------  -----------------------  -----------------  ----------------------
//   sync    the default;        taken and released by    .jdt and .jhr      every message as
//           SetSyncWrites(true) each write               before each        before or after /
//                                                        commit point       the same
//   batch   SetSyncWrites       taken by the first       none until Flush   every message as
//           (false)             write, held until Flush  (then all three    before or after /
//                               (sizes not re-read)      files)             writes since the last
//                                                                           Flush may be lost
//   gather  batch, then         as batch                 as batch           messages still in
//           SetGatherAppends    (appends kept in memory                     memory absent, the
//           (true)              up to 1 MB, written at                      written ones whole /
//                               Flush or before any                         as batch
//                               other use of the base)
//
// In gather mode a failed write cuts the three files back to where the batch began and refuses
// the rest of the batch, so a batch that fails is in the base not at all.
//
// The write order is the same in every mode; only the syncs and the size of the writes differ.
// Import uses gather (its packets go only after Flush), scan uses batch.
#ifndef TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_
#define TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_

#include <memory>
#include <string>

#include "kernel/msgbase/message_base.h"

namespace tv::kernel {

std::unique_ptr<MessageBase> OpenJamBase(const std::string& path, BaseStatus* status);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_JAM_BASE_H_
