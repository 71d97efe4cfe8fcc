// Files carried in messages as UUE: single messages and multi-part sets. The scan offers every
// message of an area that has a `Decode Folian` or `Decode Hatcher` key; complete files are handed
// to that service with their file-info block.
#ifndef TRELVANE_KERNEL_DECODE_FILE_DECODER_H_
#define TRELVANE_KERNEL_DECODE_FILE_DECODER_H_

#include "kernel/msgbase/message_base.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

// Looks for UUE in `message` of the area (tag, block). Parts of a set wait in the state folder
// until the set is complete; a complete file is sent to the area's Decode service at once.
void OfferMessageForDecoding(const std::string& area_tag, TvHandle area_block,
                             const StoredMessage& message);
// At the end of a scan: drops incomplete sets older than the configured number of days.
void FinishDecoding();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_DECODE_FILE_DECODER_H_
