#include "trelvane/object_list.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tv {

namespace {

// Bottom-up merge sort of `order` (0-based positions) by `before(a, b)` (negative: a first). It
// only ever reads inside its two arrays, so even a comparison that contradicts itself cannot make
// it step outside them; it then merely gives some order.
template <typename Compare>
void MergeSortPositions(std::vector<int32_t>& order, Compare before) {
  const size_t n = order.size();
  std::vector<int32_t> scratch(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t left = 0; left < n; left += 2 * width) {
      const size_t mid = std::min(left + width, n);
      const size_t right = std::min(left + 2 * width, n);
      size_t i = left, j = mid, out = left;
      while (i < mid && j < right) {
        // Take from the right run only when it belongs strictly before: equal items keep their
        // order.
        scratch[out++] = before(order[j], order[i]) < 0 ? order[j++] : order[i++];
      }
      while (i < mid) scratch[out++] = order[i++];
      while (j < right) scratch[out++] = order[j++];
    }
    order.swap(scratch);
  }
}

}  // namespace

void ObjectList::FreeItems::operator()(Object** items) const {
  std::free(items);
}

ObjectList::ObjectList() {
  Grow();
}

ObjectList::~ObjectList() {
  DestroyAll();
}

void ObjectList::Add(Object* item) {
  InsertAt(count_ + 1, item);
}

void ObjectList::Remove(Object* item) {
  RemoveAt(IndexOf(item));
}

void ObjectList::Destroy(Object* item) {
  DestroyAt(IndexOf(item));
}

void ObjectList::DestroyAt(int32_t index) {
  if (index < 1 || index > count_) return;
  // Taken out before it is destroyed, so a destructor that looks at the list no longer finds it.
  Object* item = items_[index - 1];
  RemoveAt(index);
  delete item;
}

void ObjectList::InsertAt(int32_t index, Object* item) {
  if (count_ + 1 > capacity_) Grow();
  // Positions past count + 1 would leave holes; they are refused like a full list. A refused item
  // is destroyed (the list was given ownership) unless it is already in the list.
  if (count_ >= kMaxItems || count_ + 1 > capacity_ || index < 1 || index > count_ + 1) {
    if (item != nullptr && IndexOf(item) < 0) delete item;
    return;
  }
  std::copy_backward(items_.get() + index - 1, items_.get() + count_, items_.get() + count_ + 1);
  items_[index - 1] = item;
  ++count_;
}

void ObjectList::RemoveAt(int32_t index) {
  if (index < 1 || index > count_) return;
  std::copy(items_.get() + index, items_.get() + count_, items_.get() + index - 1);
  --count_;
}

void ObjectList::Clear() {
  count_ = 0;
}

void ObjectList::DestroyAll() {
  // From item 1 on; each slot is emptied before its item goes.
  for (int32_t i = 0; i < count_; ++i) {
    Object* item = items_[i];
    items_[i] = nullptr;
    delete item;
  }
  Clear();
}

Object* ObjectList::ItemAt(int32_t index) const {
  if (index < 1 || index > count_) return nullptr;
  return items_[index - 1];
}

int32_t ObjectList::IndexOf(const Object* item) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[i] == item) return i + 1;
  }
  return -1;
}

void ObjectList::Sort(int (*compare)(const ObjectList& list, int32_t a, int32_t b)) {
  if (count_ < 2 || compare == nullptr) return;
  // The comparison reads the list by position, so the items stay where they are while the order
  // is worked out and move only at the end.
  std::vector<int32_t> order(count_);
  for (int32_t i = 0; i < count_; ++i) order[i] = i;
  MergeSortPositions(order, [&](int32_t a, int32_t b) { return compare(*this, a + 1, b + 1); });
  std::vector<Object*> sorted(count_);
  for (int32_t i = 0; i < count_; ++i) sorted[i] = items_[order[i]];
  std::copy(sorted.begin(), sorted.end(), items_.get());
}

void ObjectList::Sort(int (*compare)(const Object* a, const Object* b)) {
  if (count_ < 2 || compare == nullptr) return;
  std::vector<int32_t> order(count_);
  for (int32_t i = 0; i < count_; ++i) order[i] = i;
  MergeSortPositions(order, [&](int32_t a, int32_t b) { return compare(items_[a], items_[b]); });
  std::vector<Object*> sorted(count_);
  for (int32_t i = 0; i < count_; ++i) sorted[i] = items_[order[i]];
  std::copy(sorted.begin(), sorted.end(), items_.get());
}

void ObjectList::Grow() {
  const int32_t capacity = std::min(capacity_ + kGrowStep, kMaxItems);
  if (capacity == capacity_) return;
  // Out of memory leaves the list as it was; the insertion that asked for room is refused.
  void* grown = std::realloc(items_.get(), static_cast<size_t>(capacity) * sizeof(Object*));
  if (grown == nullptr) return;
  (void)items_.release();
  items_.reset(static_cast<Object**>(grown));
  std::fill(items_.get() + capacity_, items_.get() + capacity, nullptr);
  capacity_ = capacity;
}

}  // namespace tv
