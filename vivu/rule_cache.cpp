/*
 * Loads each area's rule blocks once and keeps them. Later calls return the cached AreaRules; a
 * first call reads the names in Vivu.Extended, loads each named valid block in order and indexes
 * the result by handle.
 */
#include "vivu/rule_cache.h"

#include "trelvane/short_string.h"

namespace tv::vivu {

const AreaRules& RuleCache::RulesOf(TvHandle area_block) {
  auto found = by_block_.find(area_block);
  if (found != by_block_.end()) return *found->second;

  auto area = std::make_unique<AreaRules>();
  area->area_block = area_block;
  TvHandle names = listCreate();
  cfgBlockList(area_block, ShortString("Vivu.Extended").pas(), names);
  int32_t count = listCount(names);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* name = listAt(names, i);
    if (name == nullptr) continue;
    TvHandle block = cfgFindBlock(name);
    if (block == 0) continue;
    std::unique_ptr<RuleBlock> rb = LoadRuleBlock(block);
    if (rb != nullptr) area->rules.push_back(std::move(rb));
  }
  listFree(names);
  // The pointer is taken before the move. The unique_ptr keeps the object at one address, so the
  // map entry stays valid while areas_ grows.
  const AreaRules* result = area.get();
  areas_.push_back(std::move(area));
  by_block_.emplace(area_block, result);
  return *result;
}

}  // namespace tv::vivu
