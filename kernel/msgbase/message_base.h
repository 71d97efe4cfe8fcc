// Message bases: the JAM, Squish and *.MSG stores of the node's areas behind one small interface. A
// message is held as FidoNet text lines (kludges with their 0x01 first, then the body, then SEEN-BY
// and PATH lines), whatever the base keeps them as.
#ifndef TRELVANE_KERNEL_MSGBASE_MESSAGE_BASE_H_
#define TRELVANE_KERNEL_MSGBASE_MESSAGE_BASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trelvane/address.h"

namespace tv::kernel {

// Bits of the FTS AttributeWord, as StoredMessage::attributes holds them.
inline constexpr uint32_t kAttrPrivate = 0x0001;
inline constexpr uint32_t kAttrCrash = 0x0002;
inline constexpr uint32_t kAttrReceived = 0x0004;
inline constexpr uint32_t kAttrSent = 0x0008;
inline constexpr uint32_t kAttrInTransit = 0x0020;
inline constexpr uint32_t kAttrKillSent = 0x0080;
inline constexpr uint32_t kAttrLocal = 0x0100;
inline constexpr uint32_t kAttrHold = 0x0200;
inline constexpr uint32_t kAttrFileRequest = 0x0800;

// One message as the kernel hands it around.
struct StoredMessage {
  uint32_t number = 0;  // the base's message number (never changes once given)
  std::string from_name, to_name, subject;
  std::string date_text;  // FidoNet date "DD Mon YY  HH:MM:SS"
  FtnAddress from, to;
  uint32_t attributes = 0;  // FTS AttributeWord bits (Private 0x0001, Local 0x0100 ...)
  bool netmail = false;
  std::vector<std::string> lines;  // no line ends; kludges start with 0x01
};

// The result of an operation that can fail on bad data or the system: ok, or a reason that names
// the file and, for damaged data, the offset.
struct BaseStatus {
  bool ok = true;
  std::string file;
  int64_t offset = -1;  // -1 when no offset applies
  std::string reason;
  // Not an error of the data: the number was never given or its message was deleted.
  bool missing = false;
  static BaseStatus Ok() { return {}; }
  static BaseStatus Error(std::string file, int64_t offset, std::string reason) {
    return BaseStatus{false, std::move(file), offset, std::move(reason)};
  }
  static BaseStatus Missing(std::string file) {
    return BaseStatus{false, std::move(file), -1, "no such message", true};
  }
};

// The most replies a base that lists them in the parent (Squish) keeps for one message.
inline constexpr size_t kListedReplies = 9;

// The reply chain of a message as a base keeps it: the message it answers, its first reply, and
// the next reply to the same message; or, in a base that lists them (kList), its replies in
// order, the list ending at the first 0. A field is 0 when it points nowhere.
struct ReplyLinks {
  uint32_t reply_to = 0;
  uint32_t first_reply = 0;
  uint32_t next_reply = 0;
  std::array<uint32_t, kListedReplies> replies{};
  bool operator==(const ReplyLinks&) const = default;
};

// What a thread is made of: a message's MSGID and REPLY (their values, blanks at the ends
// trimmed; "" when absent) and its reply links as stored.
struct ThreadIds {
  std::string msgid, reply;
  ReplyLinks links;
};

// Which reply links a base keeps. JAM keeps all three (a chain of replies); *.MSG keeps ReplyTo
// and one NextReply word, which is the first reply (no chain of the others); Squish keeps ReplyTo
// and a list of up to kListedReplies replies in the parent.
enum class ReplyFields { kNone, kParentAndFirst, kChain, kList };

class MessageBase {
 public:
  virtual ~MessageBase() = default;

  // Message numbers in ascending order, deleted ones left out.
  virtual std::vector<uint32_t> Numbers() = 0;
  // The numbers above `after`, ascending. May hold numbers whose message turns out deleted when
  // read (Read answers missing for them); cheaper than Numbers() on a large base.
  virtual std::vector<uint32_t> NumbersAfter(uint32_t after);
  // The highest number given so far (0 for an empty base).
  virtual uint32_t HighestNumber() = 0;
  // A high-water mark kept in the base by other software (the *.MSG 1.MSG convention): the highest
  // number already scanned, 0 when the base keeps none. SetHighWater updates it where one exists.
  virtual uint32_t HighWater() { return 0; }
  virtual BaseStatus SetHighWater(uint32_t /*number*/) { return BaseStatus::Ok(); }
  // Writes reach the disk (fsync) before their commit point unless turned off. Off, the order of
  // the writes still keeps every message whole for readers and after a killed process; only a
  // crash of the whole system before the next Flush may lose them.
  virtual void SetSyncWrites(bool /*on*/) {}
  // With syncs off, appended messages may also gather in memory and reach the files in large
  // writes: at the latest at Flush, and before any other use of the base. For a writer that lets
  // its input go only after Flush; a process killed before then leaves them out whole.
  virtual void SetGatherAppends(bool /*on*/) {}
  // Makes everything written so far durable (fsync of the base's files).
  virtual BaseStatus Flush() { return BaseStatus::Ok(); }
  // Flush in two halves: everything goes into the files now, and the syncs are handed back in
  // *sync, to run later on any thread (the base may be used meanwhile; they cover at least what
  // was written before this call).
  virtual BaseStatus FlushLater(std::function<BaseStatus()>* sync) {
    *sync = [] { return BaseStatus::Ok(); };
    return Flush();
  }
  virtual BaseStatus Read(uint32_t number, StoredMessage* out) = 0;
  // Writes the message back under its number, replacing what was there.
  virtual BaseStatus Update(const StoredMessage& message) = 0;
  virtual BaseStatus Delete(uint32_t number) = 0;
  // Adds a new message; *number receives the number it got. Writes are refused (with the reason)
  // into a base whose structure failed to read at open (a missing text file, a torn index).
  virtual BaseStatus Append(const StoredMessage& message, uint32_t* number) = 0;

  // Reply links (see ReplyLinks). A base that keeps none answers kNone and an error for the two
  // calls below.
  virtual ReplyFields ReplyFieldsKept() const { return ReplyFields::kNone; }
  // The MSGID, REPLY and links of a message, without reading its text where the base allows;
  // missing for a deleted one.
  virtual BaseStatus ReadThread(uint32_t number, ThreadIds* out);
  // Writes the links of a message in place (only those the base keeps), leaving everything else
  // of it as it is; missing for a deleted one. A link above what the base can hold is written 0.
  virtual BaseStatus WriteReplyLinks(uint32_t number, const ReplyLinks& links);
};

enum class BaseType { kJam, kMsg, kSquish };

// Opens (creating when missing) the base at `path`: for JAM and Squish the path without extension,
// for *.MSG the folder. Null with *status set when it cannot be opened.
// Whether the base at `path` has been made (its header file, or its folder): a base that was never
// written holds no message, and opening it would make it.
bool MessageBaseExists(BaseType type, const std::string& path);

std::unique_ptr<MessageBase> OpenMessageBase(BaseType type, const std::string& path,
                                             BaseStatus* status);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_MSGBASE_MESSAGE_BASE_H_
