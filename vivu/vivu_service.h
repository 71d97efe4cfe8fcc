// The state of the vivu service from start-up to shut-down, and the processing of one message.
#ifndef TRELVANE_VIVU_VIVU_SERVICE_H_
#define TRELVANE_VIVU_VIVU_SERVICE_H_

#include <vector>

#include "trelvane/kernel_api.h"
#include "trelvane/short_string.h"
#include "vivu/matching.h"
#include "vivu/rule_cache.h"

namespace tv::vivu {

class VivuService {
 public:
  // Reads the global "Vivu.Enabled" once; a later change has no effect.
  VivuService();
  // Gives back every record still on the backup stack.
  ~VivuService();
  VivuService(const VivuService&) = delete;
  VivuService& operator=(const VivuService&) = delete;

  // Code 0x1003: filters one message in place when the master switch is on. The record belongs
  // to the kernel; nothing of it is kept after the call.
  void HandleMessage(MessageRecord* msg);

  bool enabled() const { return enabled_; }
  const RuleCache& cache() const { return cache_; }

 private:
  // The values the criteria are tested on, upper-cased, as short strings; taken from the message
  // when first needed and again after a block's actions may have changed it.
  struct Values {
    bool valid = false;
    ShortString subject, from_name, to_name, from_address, to_address;
  };
  void RefreshValues(const MessageRecord& msg);
  bool BlockMatches(const RuleBlock& block);
  void GiveBackBackups();

  bool enabled_ = false;
  RuleCache cache_;
  std::vector<MessageRecord*> backups_;  // duplicates owned until given back to SCANNER
  UpperLines upper_text_;                // reused from message to message
  Values values_;
};

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_VIVU_SERVICE_H_
