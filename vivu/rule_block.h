// A rule block: the criteria, actions and save settings read from one named configuration block.
#ifndef TRELVANE_VIVU_RULE_BLOCK_H_
#define TRELVANE_VIVU_RULE_BLOCK_H_

#include <memory>
#include <string>
#include <vector>

#include "trelvane/kernel_api.h"
#include "vivu/action_table.h"
#include "vivu/matching.h"

namespace tv::vivu {

struct RuleBlock {
  // Criteria, upper-cased (CP866) at load; each ".Remain" list holds exceptions to its list.
  PatternList subjects, subjects_remain;
  PatternList from_name, from_name_remain;
  PatternList to_name, to_name_remain;
  PatternList from_address, from_address_remain;
  PatternList to_address, to_address_remain;
  PatternList contains, contains_remain;
  std::vector<Action> actions;  // recognised at load, in configured order
  // Save settings, as written (their matching is case-sensitive). Nil items read as "".
  std::vector<std::string> save_header, save_footer;
  PatternList save_exclude, save_remain;
  bool continue_loop = false;
  bool save_invalidate = false;

  // A block is valid when at least one of the six criterion lists and "Actions" have a value.
  bool Valid() const;
};

// Reads the block with that handle; nullptr when it is not valid.
std::unique_ptr<RuleBlock> LoadRuleBlock(TvHandle block);

}  // namespace tv::vivu

#endif  // TRELVANE_VIVU_RULE_BLOCK_H_
