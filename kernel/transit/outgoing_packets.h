// Packets written for the links during a run, in their gathering folders (outbound_move.h):
// a packet is HHHHHHHH.tmp while it is written and gets its final name (HHHHHHHH.pkt for echomail,
// HHHHHHHH.Xut for netmail of flavour letter X) only once it is complete and on the disk. The
// echomail of a link whose bundles the node writes itself (LinkInfo::zip_in_process) is deflated
// as it comes: its packet is the one entry of a ZIP archive, HHHHHHHH.zip (zip_bundle.h).
#ifndef TRELVANE_KERNEL_TRANSIT_OUTGOING_PACKETS_H_
#define TRELVANE_KERNEL_TRANSIT_OUTGOING_PACKETS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/msgbase/message_base.h"
#include "kernel/transit/links.h"
#include "kernel/transit/zip_bundle.h"
#include "trelvane/address.h"

namespace tv::kernel {

// The fields of a packed message besides its addresses.
struct PackedFields {
  uint16_t attributes = 0, cost = 0;
  std::string date_text, to_name, from_name, subject;
};

// The attribute bits that survive packing (Private, Crash, FileAttached, the unused bit 10,
// ReturnReceiptRequest, IsReturnReceipt, AuditRequest); the rest are cleared.
inline constexpr uint16_t kPackedAttributeMask = 0x7413;

// The fields of a stored message as they go into a packet (attributes cut to 16 bits).
PackedFields PackedFieldsOf(const StoredMessage& m, uint16_t cost = 0);

// The 14 bytes that start a packed message: type 2, the 2D addresses, attributes and cost.
std::string PackedMessageHead(const FtnAddress& orig, const FtnAddress& dest, uint16_t attributes,
                              uint16_t cost);
// The rest of it: the 20-byte date, the three names (cut to their limits), the text and its NUL.
// The text is the first `count` of `lines`, then all of `more` (when given), each line ended by CR.
std::string PackedMessageTail(const PackedFields& fields, const std::vector<std::string>& lines,
                              size_t count, const std::vector<std::string>* more = nullptr);
// The 58-byte type 2+ header of a packet from `orig` to `dest` with `password` (at most 8 bytes
// used), dated now (local time).
std::string PacketHeaderBytes(const FtnAddress& orig, const FtnAddress& dest,
                              std::string_view password);

// The stem (8 hex digits) of a new file in a gathering folder. Stems grow in the order they are
// handed out, across the runs too, so that a link's files sort by name in the order their mail
// arrived and leave in that order: a run starts above every stem the gathering folders hold and
// above the last one a run reserved (StateDir/outgoing.stems), and not below the clock's seconds.
std::string OrderedStem();

class OutgoingPackets {
 public:
  OutgoingPackets() = default;
  ~OutgoingPackets();  // open packets are closed and stay *.tmp: removed by the next run
  OutgoingPackets(const OutgoingPackets&) = delete;
  OutgoingPackets& operator=(const OutgoingPackets&) = delete;

  // Adds one packed message (head and tail) to the open packet of `link` of that kind
  // (`netmail_letter` 0: echomail, else the flavour letter of a netmail packet), starting a new
  // packet when the link's Packet.Size would be passed. false with *error on a failed write.
  bool Add(const LinkInfo& link, char netmail_letter, std::string_view head, std::string_view tail,
           std::string* error);

  // One echomail message for several links: `heads[i]` is the packed-message header for
  // `links[i]`, `tail` the rest, the same for all. When kSharedFrom or more of the links get
  // their mail deflated, the tail is compressed once and the same piece goes to each of them.
  bool AddEcho(const std::vector<const LinkInfo*>& links, const std::vector<std::string>& heads,
               std::string_view tail, std::string* error);
  // Below this many links a message is deflated in each link's own stream (a better ratio, a
  // compression for each link); from it on, once for all of them.
  static constexpr size_t kSharedFrom = 3;
  bool empty() const { return open_.empty() && closed_.empty(); }
  // Messages added so far, by link (its address as Addr2Str writes it).
  const std::map<std::string, uint64_t>& added() const { return added_; }
  // Bytes of the messages added for a link (packed headers and texts).
  uint64_t added_bytes(const std::string& link) const {
    auto it = added_bytes_.find(link);
    return it == added_bytes_.end() ? 0 : it->second;
  }

  // Packets closed (terminator written) but not yet final. Making them final takes two steps, so
  // that a caller with several batches syncs them all before it renames any: SyncFiles (fsync of
  // every file), then Rename (the final names), then a sync of the folders Rename names. A batch
  // may be used on another thread; it touches nothing of the OutgoingPackets it came from.
  class Batch {
   public:
    ~Batch();
    BaseStatus SyncFiles();
    // Adds the folders it renamed in to *folders.
    BaseStatus Rename(std::set<std::string>* folders);
    // Each packet: the name it is written under (HHHHHHHH.tmp) and the final name Rename gives it.
    std::vector<std::pair<std::string, std::string>> Names() const;

   private:
    friend class OutgoingPackets;
    struct Closed {
      int fd = -1;
      std::string folder, stem;
      char letter = 0;
      bool zipped = false;
    };
    std::vector<Closed> packets_;
  };

  // Closes every open packet and hands them over; false with *error when a write failed (the
  // batch then holds nothing and the files stay *.tmp).
  bool CloseAll(std::shared_ptr<Batch>* batch, std::string* error);

  // CloseAll, then every step at once; `before_rename` (when given) runs once the files are
  // synced and before the first rename, and a failure of it stops the rest.
  BaseStatus Finish(const std::function<BaseStatus(const Batch&)>& before_rename = nullptr);

  // fsync of each folder; the first failure.
  static BaseStatus SyncFolders(const std::set<std::string>& folders);

  // Removes the *.tmp files a killed run left in the gathering folders; answers how many.
  static int RemoveLeftovers();

  // Gives a finished packet `tmp` its final name `final_name`, or, should another file hold that
  // name, the same extension with another stem: 0 or errno.
  static int MakeFinal(const std::string& tmp, const std::string& final_name);

 private:
  struct Open {
    int fd = -1;
    std::string folder, stem;  // stem: the 8 hex digits
    char letter = 0;
    uint64_t size = 0;                         // of the packet, uncompressed
    std::string buffer;                        // written out in large pieces
    std::unique_ptr<zip::ZipEntryWriter> zip;  // a deflated packet: its entry
  };
  bool Start(const LinkInfo& link, char letter, Open* packet, std::string* error);
  // The open packet of `link` that takes `grows` more bytes, started when needed; null on error.
  Open* PacketFor(const LinkInfo& link, char letter, uint64_t grows, std::string* error);
  bool Flush(Open* packet, std::string* error);
  bool Close(Open* packet, std::string* error);

  std::map<std::pair<std::string, char>, Open> open_;  // by (folder, letter)
  std::vector<Batch::Closed> closed_;
  std::map<std::string, uint64_t> added_;
  std::unique_ptr<zip::DeflatePiece> pieces_;  // made on first use
  std::map<std::string, uint64_t> added_bytes_;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_OUTGOING_PACKETS_H_
