/*
 * Turns one configuration block into a RuleBlock. Each list key is read through a temporary kernel
 * list. Criterion lists are upper-cased and keep nil items as absent patterns, save lists keep
 * their case, and Actions are parsed one per item. LoadRuleBlock hands back the block only when
 * Valid holds, so a block without a criterion or without actions comes back as nullptr.
 */
#include "vivu/rule_block.h"

#include <optional>

#include "trelvane/short_string.h"
#include "trelvane/text.h"

namespace tv::vivu {

namespace {

// The values of one list key, read through a temporary kernel list. Nil items stay nullopt.
std::vector<std::optional<std::string>> ReadList(TvHandle block, const char* key) {
  std::vector<std::optional<std::string>> values;
  TvHandle list = listCreate();
  // If the kernel cannot make a list, the key reads as empty: a criterion list then drops out of
  // the test, and an empty Actions makes the block invalid.
  if (list == 0) return values;
  cfgBlockList(block, ShortString(key).pas(), list);
  int32_t count = listCount(list);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* item = listAt(list, i);
    if (item == nullptr) {
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(FromPas(item));
    }
  }
  // The values are copied into std::string before the list is freed, so they outlive it.
  listFree(list);
  return values;
}

PatternList ReadPatterns(TvHandle block, const char* key, bool upper) {
  PatternList patterns;
  for (auto& v : ReadList(block, key)) {
    if (!v.has_value()) {
      patterns.push_back(Pattern::Absent());
    } else {
      // Patterns are upper-cased because they are tested against upper-cased values. An absent
      // item keeps its place, so later items keep their positions.
      patterns.emplace_back(upper ? UpperText(*v) : *v);
    }
  }
  return patterns;
}

// Save.Exclude and Save.Remain: an absent item is tested as the empty pattern.
PatternList ReadSavePatterns(TvHandle block, const char* key) {
  PatternList patterns;
  // Unlike ReadPatterns, a nil item becomes the empty pattern. It matches an empty line, where an
  // absent pattern would match nothing.
  for (auto& v : ReadList(block, key)) patterns.emplace_back(v.value_or(std::string()));
  return patterns;
}

std::vector<std::string> ReadTexts(TvHandle block, const char* key) {
  std::vector<std::string> texts;
  for (auto& v : ReadList(block, key)) texts.push_back(v.value_or(std::string()));
  return texts;
}

}  // namespace

bool RuleBlock::Valid() const {
  // The .Remain lists do not count here, so a block with only exceptions is invalid. A list
  // holding only absent items is not empty and does count.
  bool has_criterion = !subjects.empty() || !from_name.empty() || !to_name.empty() ||
                       !from_address.empty() || !to_address.empty() || !contains.empty();
  return has_criterion && !actions.empty();
}

std::unique_ptr<RuleBlock> LoadRuleBlock(TvHandle block) {
  auto rb = std::make_unique<RuleBlock>();
  rb->subjects = ReadPatterns(block, "Subjects", true);
  rb->subjects_remain = ReadPatterns(block, "Subjects.Remain", true);
  rb->from_name = ReadPatterns(block, "FromName", true);
  rb->from_name_remain = ReadPatterns(block, "FromName.Remain", true);
  rb->to_name = ReadPatterns(block, "ToName", true);
  rb->to_name_remain = ReadPatterns(block, "ToName.Remain", true);
  rb->from_address = ReadPatterns(block, "FromAddress", true);
  rb->from_address_remain = ReadPatterns(block, "FromAddress.Remain", true);
  rb->to_address = ReadPatterns(block, "ToAddress", true);
  rb->to_address_remain = ReadPatterns(block, "ToAddress.Remain", true);
  rb->contains = ReadPatterns(block, "Contains", true);
  rb->contains_remain = ReadPatterns(block, "Contains.Remain", true);
  for (auto& line : ReadList(block, "Actions")) {
    // A nil Actions item is parsed as the empty text and still takes a place in actions, so it
    // counts toward Valid.
    rb->actions.push_back(ParseAction(line.value_or(std::string())));
  }
  rb->save_header = ReadTexts(block, "Save.Header");
  rb->save_footer = ReadTexts(block, "Save.Footer");
  rb->save_exclude = ReadSavePatterns(block, "Save.Exclude");
  rb->save_remain = ReadSavePatterns(block, "Save.Remain");
  rb->continue_loop = cfgBlockBool(block, ShortString("Continue.Loop").pas()) != 0;
  rb->save_invalidate = cfgBlockBool(block, ShortString("Save.Invalidate").pas()) != 0;
  if (!rb->Valid()) return nullptr;
  return rb;
}

}  // namespace tv::vivu
