/*
 * Keeps 64-bit keys in a power-of-two table probed linearly, where 0 marks an empty slot and the
 * key 0 lives in a flag. Insert grows the table before it would pass half full, and Erase shifts
 * later keys back so that Find's stop-at-empty search stays correct.
 */
#include "kernel/import/hash_set64.h"

namespace tv::kernel {

size_t HashSet64::Find(uint64_t key) const {
  // The mask wraps probes; since at most half the slots are used, an empty slot always ends the
  // loop.
  size_t mask = slots_.size() - 1;
  size_t i = Home(key);
  while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & mask;
  return i;
}

bool HashSet64::Contains(uint64_t key) const {
  if (key == 0) return has_zero_;
  return !slots_.empty() && slots_[Find(key)] == key;
}

bool HashSet64::Insert(uint64_t key) {
  if (key == 0) {
    bool added = !has_zero_;
    has_zero_ = true;
    return added;
  }
  // The first insert allocates 1024 slots.
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  size_t i = Find(key);
  if (slots_[i] == key) return false;
  slots_[i] = key;
  ++size_;
  return true;
}

bool HashSet64::Erase(uint64_t key) {
  if (key == 0) {
    bool had = has_zero_;
    has_zero_ = false;
    return had;
  }
  if (slots_.empty()) return false;
  size_t i = Find(key);
  if (slots_[i] != key) return false;
  // Backward shift: every later key of the run that could live in the hole moves into it, so
  // that no search stops early at it.
  size_t mask = slots_.size() - 1;
  slots_[i] = 0;
  for (size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    size_t home = Home(slots_[j]);
    // A key may move only if its home lies outside the cyclic range (i, j]; otherwise the hole
    // would sit before its home.
    bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      slots_[i] = slots_[j];
      slots_[j] = 0;
      i = j;
    }
  }
  --size_;
  return true;
}

void HashSet64::Clear() {
  slots_.clear();
  shift_ = 64;
  size_ = 0;
  has_zero_ = false;
}

void HashSet64::Grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  size_t capacity = old.empty() ? 1024 : old.size() * 2;
  slots_.assign(capacity, 0);
  shift_ = 64;
  // shift_ becomes 64 minus log2 of the capacity, so Home keeps the product's top bits: 1024 slots
  // give shift 54 and homes 0 to 1023.
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  size_ = 0;
  for (uint64_t key : old)
    if (key != 0) slots_[Find(key)] = key, ++size_;
}

}  // namespace tv::kernel
