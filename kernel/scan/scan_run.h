// A scan run: every new message of an area goes to VIVU and then ROUTEX as a MessageRecord; what
// they did comes back into the base: a killed message is deleted, a changed one written back under
// its number, an unchanged one not touched. Messages the services add (SCANNER 0x1101) are
// appended to their areas and not scanned again.
//
// The scan position of each area is kept in the state folder, noted after every message that
// changed a base (on the disk at once after one whose rules had an effect outside the base) and
// saved at the end of each area, so that a run cut short resumes where the bases say it stopped. A
// message its base did not take back stops its area there (AnyFailed).
#ifndef TRELVANE_KERNEL_SCAN_SCAN_RUN_H_
#define TRELVANE_KERNEL_SCAN_SCAN_RUN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/progress.h"
#include "kernel/records.h"
#include "kernel/scan/scan_state.h"

namespace tv::kernel {

class ScanRun {
 public:
  // Where an area's base comes from: nullptr (the run opens each base itself), or a caller that
  // has the bases open already (the import), whose objects the run then uses and never closes.
  using BaseSource = std::function<MessageBase*(const MessageArea&)>;
  explicit ScanRun(BaseSource source = nullptr)
      : positions_(ScanPositionsFile()), source_(std::move(source)) {}
  // Reads the scan positions; false (logged) when they cannot be read.
  bool Begin();
  // Scans the messages of the area after its position; the position is saved at the end.
  void ScanArea(const MessageArea& area);
  // Saves the positions of the areas messages were added to, and finishes the decoding.
  void Finish();
  // Appends a message to the base of its area (BadArea, else logged with its text, for an
  // unknown one); true when it is in a base.
  bool OnAdded(AddedMessage&& m);
  // A base that did not open, or an area stopped at a message its base did not take.
  bool AnyFailed() const { return !failed_.empty() || areas_failed_ > 0; }
  // Messages written on this node (Local, not yet Sent) that the run scanned and kept: what
  // `export` would send.
  uint32_t UnsentLocal() const { return unsent_local_; }

  // For a caller that acts on what the scan left of the messages (the import passes on only
  // those it did not kill): what became of the message `number` of the base at `path` since
  // ForgetOutcomes - scanned to the end and kept, or killed (moved away counts as killed). Only
  // recorded while KeepOutcomes is on.
  enum class Outcome { kNotScanned, kKept, kKilled };
  void KeepOutcomes(bool on) { keep_outcomes_ = on; }
  Outcome OutcomeOf(const std::string& path, uint32_t number) const;
  void ForgetOutcomes() { outcomes_.clear(); }

 private:
  MessageBase* BaseFor(const MessageArea& area);
  // Saves the positions; `durable` first flushes every base written to, then syncs the file.
  void SavePositions(bool durable);

  struct AddedTo {
    MessageArea area;
    uint32_t highest_before = 0;  // the base's highest number before this run added to it
    uint32_t max_added = 0;
    std::set<uint32_t> numbers;
  };

  ScanPositions positions_;
  BaseSource source_;
  bool keep_outcomes_ = false;
  std::map<std::pair<std::string, uint32_t>, Outcome> outcomes_;  // by (base path, number)
  std::map<std::string, std::unique_ptr<MessageBase>> owned_;     // by path: the bases it opened
  std::map<std::string, MessageBase*> bases_;                     // by path: every base it used
  std::set<std::string> failed_;                                  // paths that did not open
  std::map<std::string, AddedTo> added_;                          // by folded tag
  uint32_t copied_ = 0;                                           // added during the current area
  // What the current message's rules added, so that a message whose base does not take it back
  // leaves no copy behind: the next run makes the copies again.
  struct AddedNow {
    MessageBase* base;
    std::string key;  // folded tag, into added_
    uint32_t number;
  };
  std::vector<AddedNow> added_now_;
  void TakeBackAdded();
  ProgressLine progress_;
  bool decoding_ = false;  // some message was offered to the decoder
  uint32_t areas_failed_ = 0;
  uint32_t unsent_local_ = 0;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SCAN_SCAN_RUN_H_
