// A stored message <-> the MessageRecord the services see during a scan.
#ifndef TRELVANE_KERNEL_SCAN_RECORD_CONVERT_H_
#define TRELVANE_KERNEL_SCAN_RECORD_CONVERT_H_

#include <string>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

// The lines of a message as items of a record's text list: a SEEN-BY or PATH line longer than 255
// bytes is split between words into several lines with the same prefix (as tossers write them);
// any other longer line becomes pieces of 255 bytes, the last one shorter.
void AppendRecordLines(TvHandle list, const std::vector<std::string>& lines);
// The lines a record's text list holds (nil items as empty lines), with the long lines of
// `original` that AppendRecordLines cut into pieces whole again wherever all their pieces are
// still there in order; a line the services changed keeps the breaks between its items.
std::vector<std::string> RecordLines(TvHandle list, const std::vector<std::string>& original);

// Fills `record` (made by RecordNew, its text list empty) from `message` of the area `tag`
// (NETMAIL for a netmail area) with the area's block. Addresses: netmail from INTL, FMPT and TOPT
// over the header's; echomail from the origin line, else the MSGID, else the header. The lines as
// AppendRecordLines makes them. The message number goes into other1.
void StoredToRecord(const StoredMessage& message, const std::string& tag, TvHandle area_block,
                    MessageRecord* record);
// The message as the record now holds it (names, subject, date, addresses, lines as RecordLines
// gives them); number, attributes and netmail come from `original`.
StoredMessage RecordToStored(const MessageRecord& record, const StoredMessage& original);

// What the services may change in a record, for telling changed from unchanged: the bytes from
// the from name up to the end of the to address, and the lines the record's text was made from
// (which must outlive the snapshot).
struct RecordSnapshot {
  std::string fields;
  const std::vector<std::string>* lines = nullptr;
};
RecordSnapshot TakeSnapshot(const MessageRecord& record, const std::vector<std::string>& lines);
// Whether the record still holds what the snapshot holds (compared in place, nothing copied).
bool SameAsSnapshot(const MessageRecord& record, const RecordSnapshot& snapshot);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SCAN_RECORD_CONVERT_H_
