/*
 * Keeps a registry of live message records, each owning a handle and a text list, together with
 * per-message flags used around service calls and a queue of messages that services add. RecordNew
 * registers each record in a live set that RecordIsLive and RecordFree consult. Outside effects
 * are a process-wide mark that NoteOutsideEffect sets and TakeOutsideEffect reads and clears.
 * Added messages go to an installed sink, or are kept until TakeAddedMessages when no sink is set.
 */
#include "kernel/records.h"

#include <cstring>
#include <memory>
#include <unordered_set>

#include "kernel/entry_guard.h"
#include "kernel/handle_table.h"
#include "kernel/kernel_text.h"
#include "kernel/variables.h"
#include "trelvane/kernel.h"
#include "trelvane/scanner_client.h"

namespace tv::kernel {
namespace {

// Every live record; RecordIsLive answers from here so that a wrong pointer is never read.
std::unordered_set<const MessageRecord*>& LiveRecords() {
  // Allocated once and never destroyed, so the set stays valid for calls made while other statics
  // are torn down.
  static auto* live = new std::unordered_set<const MessageRecord*>();
  return *live;
}

struct AddedState {
  AddedMessageSink sink;
  std::vector<AddedMessage> kept;
};

AddedState& Added() {
  static auto* state = new AddedState();
  return *state;
}

void CopyTextItems(TvHandle from, TvHandle to) {
  int32_t n = listCount(from);
  for (int32_t i = 1; i <= n; ++i) {
    const uint8_t* item = listAt(from, i);
    // A null item is copied as a 0 item, so positions in the copy line up with the source.
    listAdd(to, item == nullptr ? 0 : strNew(item));
  }
}

}  // namespace

MessageRecord* RecordNew() {
  auto record = std::make_unique<MessageRecord>();
  std::memset(record.get(), 0, sizeof(MessageRecord));
  record->type = HandleAdd(HandleKind::kRecord, record.get());
  record->text = listCreate();
  LiveRecords().insert(record.get());
  return record.release();
}

void RecordFree(MessageRecord* record) {
  // The erase is also the liveness check: a pointer that is not in the set erases nothing and is
  // left alone.
  if (record == nullptr || LiveRecords().erase(record) == 0) return;
  listFree(record->text);
  HandleRemove(record->type);
  delete record;
}

bool RecordIsLive(const MessageRecord* record) {
  return record != nullptr && LiveRecords().count(record) != 0;
}

MessageRecord* RecordDuplicate(const MessageRecord& source) {
  MessageRecord* copy = RecordNew();
  RecordCopyContent(source, copy);
  return copy;
}

void RecordCopyContent(const MessageRecord& source, MessageRecord* destination) {
  if (&source == destination) return;
  uint32_t own_type = destination->type;
  TvHandle own_text = destination->text;
  // The memcpy also overwrites the destination's handle and list, so both are restored right after
  // it.
  std::memcpy(destination, &source, sizeof(MessageRecord));
  destination->type = own_type;
  destination->text = own_text;
  // When both records share one list, clearing it would also erase the source's items.
  if (source.text == own_text) return;
  // Deleting from the end keeps every remaining index valid while the list shrinks.
  for (int32_t n = listCount(own_text); n > 0; --n) listDelete(own_text, n);
  CopyTextItems(source.text, own_text);
}

void PrepareScannedMessage() {
  k::VarSet("Scanner.Message.Kill", "No");
}
bool ScannedMessageKilled() {
  return k::VarGetBool("Scanner.Message.Kill");
}

namespace {
bool outside_effect = false;
}  // namespace

void NoteOutsideEffect() {
  outside_effect = true;
}

bool TakeOutsideEffect() {
  bool any = outside_effect;
  outside_effect = false;
  // Read on every message, written only when a service set it: the variable's value is held by
  // address (VarSlot), so the common message costs no lookup at all.
  static const std::string* effect = nullptr;
  // All ones means no reset has been seen yet. A later reset of the variables makes the held slot
  // address stale, so it is fetched again.
  static uint64_t effect_resets = ~uint64_t{0};
  if (effect == nullptr || effect_resets != VariablesResets()) {
    effect = VarSlot(scanner::kVarMessageEffect);
    effect_resets = VariablesResets();
  }
  // Storing No consumes the flag, so a service's Yes counts for one message only.
  if (!effect->empty() && IsTrueText(*effect)) {
    VarStore(scanner::kVarMessageEffect, "No");
    any = true;
  }
  return any;
}

void SetAddedMessageSink(AddedMessageSink sink) {
  Added().sink = std::move(sink);
}

void DeliverAddedMessage(AddedMessage&& message) {
  AddedState& state = Added();
  if (state.sink) {
    state.sink(std::move(message));
  } else {
    state.kept.push_back(std::move(message));
  }
}

std::vector<AddedMessage> TakeAddedMessages() {
  std::vector<AddedMessage> out;
  // Swapping leaves the kept queue empty, so each message is taken once.
  out.swap(Added().kept);
  return out;
}

}  // namespace tv::kernel

extern "C" TV_API MessageRecord* recordOf(TvHandle handle) noexcept {
  if (handle == 0) return nullptr;
  return tv::kernel::Guarded("recordOf", static_cast<MessageRecord*>(nullptr), [&] {
    return static_cast<MessageRecord*>(
        tv::kernel::HandleLookup(handle, tv::kernel::HandleKind::kRecord));
  });
}
