// The per-area cache of rule blocks: loaded at the first message of an area, kept to shut-down.
#ifndef TRELVANE_VIVU_RULE_CACHE_H_
#define TRELVANE_VIVU_RULE_CACHE_H_

#include <memory>
#include <unordered_map>
#include <vector>

#include "trelvane/kernel_api.h"
#include "vivu/rule_block.h"

namespace tv::vivu {

struct AreaRules {
  TvHandle area_block = 0;
  std::vector<std::unique_ptr<RuleBlock>> rules;  // the valid blocks of "Vivu.Extended", in order
};

class RuleCache {
 public:
  // The rules of the area with that block handle, read from the configuration on first use. Names
  // in "Vivu.Extended" that name no block, and invalid blocks, are left out without a log line.
  // The same block named by two areas is loaded once for each.
  const AreaRules& RulesOf(TvHandle area_block);
  size_t size() const { return areas_.size(); }

 private:
  std::vector<std::unique_ptr<AreaRules>> areas_;            // in order of first use
  std::unordered_map<TvHandle, const AreaRules*> by_block_;  // index into areas_
};

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_RULE_CACHE_H_
