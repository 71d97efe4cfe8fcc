// Message records: created by the kernel, each with its handle in the type word and its own text
// list; messages that services add (SCANNER 0x1101) collected for the command that runs.
#ifndef TRELVANE_KERNEL_RECORDS_H_
#define TRELVANE_KERNEL_RECORDS_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "trelvane/address.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {

// A new zeroed record with an empty text list; owned by the caller until RecordFree.
MessageRecord* RecordNew();
// Frees the record and its text list and forgets its handle; null does nothing.
void RecordFree(MessageRecord* record);
// True when `record` points at a live record made by RecordNew (the pointer is not dereferenced
// unless it is one).
bool RecordIsLive(const MessageRecord* record);
// A new record with the fields of `source` and a copy of its text list (nil items kept); owned by
// the caller until RecordFree.
MessageRecord* RecordDuplicate(const MessageRecord& source);
// Makes the fields and the text of `destination` equal to those of `source`; `destination` keeps
// its own handle (type word) and its own text list, whose items are replaced.
void RecordCopyContent(const MessageRecord& source, MessageRecord* destination);

// Around every message the kernel hands to the services: PrepareScannedMessage sets
// "Scanner.Message.Kill" to No; ScannedMessageKilled reads it back afterwards.
void PrepareScannedMessage();
bool ScannedMessageKilled();
// Effects of the current message outside its base that a rerun must not repeat: a message added
// (SCANNER 0x1101), a file handed to a service, or a service's "Scanner.Message.Effect" Yes.
// NoteOutsideEffect marks one; TakeOutsideEffect answers whether any happened since the last
// call and clears the mark.
void NoteOutsideEffect();
bool TakeOutsideEffect();

// A message a service posted with SCANNER 0x1101.
struct AddedMessage {
  std::string from_name, to_name, subject, area;
  FtnAddress from, to;
  std::vector<std::string> lines;
};

// Where added messages go. The default sink keeps them in memory for TakeAddedMessages; the scan
// and filter commands may install their own.
using AddedMessageSink = std::function<void(AddedMessage&&)>;
void SetAddedMessageSink(AddedMessageSink sink);  // an empty sink restores the default

// Installs a sink for its own lifetime: the default comes back however the scope is left.
class ScopedAddedMessageSink {
 public:
  explicit ScopedAddedMessageSink(AddedMessageSink sink) { SetAddedMessageSink(std::move(sink)); }
  ~ScopedAddedMessageSink() { SetAddedMessageSink({}); }
  ScopedAddedMessageSink(const ScopedAddedMessageSink&) = delete;
  ScopedAddedMessageSink& operator=(const ScopedAddedMessageSink&) = delete;
};
void DeliverAddedMessage(AddedMessage&& message);
std::vector<AddedMessage> TakeAddedMessages();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_RECORDS_H_
