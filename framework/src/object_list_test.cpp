/*
 * Tests ObjectList, a 1-based list of Object pointers. It covers growth, refusal of out-of-range
 * positions, which calls destroy items and which only take them out, the limit of a full list, and
 * both sort forms. Probe items push their id into a shared vector when destroyed, so a test can
 * check exactly which items were deleted and in what order.
 */
#include "trelvane/object_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv {
namespace {

// An item that records its destruction in a shared log.
class Probe : public Object {
 public:
  // A null log is for items whose destruction is not checked.
  Probe(int id, std::vector<int>* destroyed) : id_(id), destroyed_(destroyed) {}
  ~Probe() override {
    if (destroyed_ != nullptr) destroyed_->push_back(id_);
  }
  int id() const { return id_; }

 private:
  int id_;
  std::vector<int>* destroyed_;
};

int IdAt(const ObjectList& list, int32_t index) {
  // Valid only for positions that hold a Probe, since ItemAt gives nullptr outside 1..count.
  return static_cast<const Probe*>(list.ItemAt(index))->id();
}

// The constructor's single Grow gives 1024 slots; the 1025th Add grows once more, to 2048.
TEST(ObjectList, GrowsInStepsOf1024) {
  ObjectList list;
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.capacity(), 1024);
  for (int i = 1; i <= 1024; ++i) list.Add(new Probe(i, nullptr));
  EXPECT_EQ(list.capacity(), 1024);
  list.Add(new Probe(1025, nullptr));
  EXPECT_EQ(list.capacity(), 2048);
  EXPECT_EQ(list.count(), 1025);
  EXPECT_EQ(IdAt(list, 1), 1);
  EXPECT_EQ(IdAt(list, 1025), 1025);
}

TEST(ObjectList, OutOfRangeCallsDoNothing) {
  std::vector<int> destroyed;
  ObjectList list;
  for (int i = 1; i <= 3; ++i) list.Add(new Probe(i, &destroyed));
  list.RemoveAt(0);
  list.RemoveAt(4);
  list.DestroyAt(-1);
  list.DestroyAt(4);
  // The stack object is in no list, so IndexOf gives -1 and RemoveAt(-1) does nothing.
  Probe outsider(99, nullptr);
  list.Remove(&outsider);
  EXPECT_EQ(list.count(), 3);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(list.ItemAt(0), nullptr);
  EXPECT_EQ(list.ItemAt(4), nullptr);
  EXPECT_EQ(list.IndexOf(&outsider), -1);
  // Insertions that would leave a hole are refused; the refused item is destroyed.
  list.InsertAt(5, new Probe(50, &destroyed));
  list.InsertAt(0, new Probe(51, &destroyed));
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(destroyed, (std::vector<int>{50, 51}));
}

TEST(ObjectList, InsertRemoveAndDestroyKeepOrder) {
  std::vector<int> destroyed;
  ObjectList list;
  for (int i = 1; i <= 4; ++i) list.Add(new Probe(i, &destroyed));
  // Position 1 shifts the four items up, and position 6 is count + 1, the end.
  list.InsertAt(1, new Probe(0, &destroyed));
  list.InsertAt(6, new Probe(5, &destroyed));
  ASSERT_EQ(list.count(), 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(IdAt(list, i), i - 1);

  // The ids are now 0..5, so position 3 holds id 2.
  Object* third = list.ItemAt(3);
  list.Remove(third);  // taken out, not destroyed
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(list.IndexOf(third), -1);
  // Remove gave ownership back, so the test deletes it; that pushes 2 into the log, which is then
  // cleared.
  delete third;
  destroyed.clear();

  // Destroys id 0, leaving 1, 3, 4, 5.
  list.DestroyAt(1);
  EXPECT_EQ(destroyed, (std::vector<int>{0}));
  EXPECT_EQ(IdAt(list, 1), 1);
  EXPECT_EQ(list.count(), 4);
  // Destroys the last item, id 5, leaving 1, 3, 4.
  list.Destroy(list.ItemAt(list.count()));
  EXPECT_EQ(destroyed, (std::vector<int>{0, 5}));

  destroyed.clear();
  const int32_t capacity = list.capacity();
  list.DestroyAll();
  EXPECT_EQ(destroyed, (std::vector<int>{1, 3, 4}));  // each once, from item 1
  EXPECT_EQ(list.count(), 0);
  // DestroyAll empties the list but keeps its storage.
  EXPECT_EQ(list.capacity(), capacity);
}

TEST(ObjectList, ClearGivesItemsBackAndDestructorDestroys) {
  std::vector<int> destroyed;
  Probe a(1, &destroyed);
  {
    ObjectList list;
    // Clear only forgets the stack item, so the destructor destroys item 2 alone.
    list.Add(&a);
    list.Clear();
    EXPECT_EQ(list.count(), 0);
    list.Add(new Probe(2, &destroyed));
  }
  EXPECT_EQ(destroyed, (std::vector<int>{2}));
}

TEST(ObjectList, FullListRefusesAndDestroysTheNewItem) {
  std::vector<int> destroyed;
  ObjectList list;
  Probe shared(7, nullptr);
  // One stack object fills every slot, and Grow stops at kMaxItems.
  for (int32_t i = 0; i < ObjectList::kMaxItems; ++i) list.Add(&shared);
  EXPECT_EQ(list.count(), ObjectList::kMaxItems);
  EXPECT_EQ(list.capacity(), ObjectList::kMaxItems);
  // Both new items are refused and, being in no slot, are deleted.
  list.Add(new Probe(1, &destroyed));
  list.InsertAt(1, new Probe(2, &destroyed));
  EXPECT_EQ(list.count(), ObjectList::kMaxItems);
  EXPECT_EQ(list.capacity(), ObjectList::kMaxItems);
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
  // IndexOf finds it, so the refused item is not deleted.
  list.Add(&shared);  // already in the list: refused, left alone
  // Without Clear, the destructor's DestroyAll would delete the stack object.
  list.Clear();       // `shared` lives on the stack
}

int ByIdAtPositions(const ObjectList& list, int32_t a, int32_t b) {
  return IdAt(list, a) - IdAt(list, b);
}
int ByIdDescending(const Object* a, const Object* b) {
  return static_cast<const Probe*>(b)->id() - static_cast<const Probe*>(a)->id();
}
int Contradicts(const Object*, const Object*) {
  return -1;
}

TEST(ObjectList, Sorts) {
  ObjectList list;
  const int ids[] = {5, 3, 9, 1, 3, 7, 2, 8, 6, 4, 0};
  for (int id : ids) list.Add(new Probe(id, nullptr));
  // The comparison reads items through the list by position, so it needs Sort to leave the items
  // in place until the order is known.
  list.Sort(ByIdAtPositions);
  for (int32_t i = 2; i <= list.count(); ++i) EXPECT_LE(IdAt(list, i - 1), IdAt(list, i));
  list.Sort(ByIdDescending);
  for (int32_t i = 2; i <= list.count(); ++i) EXPECT_GE(IdAt(list, i - 1), IdAt(list, i));
  // A comparison that contradicts itself still leaves every item in the list once.
  list.Sort(Contradicts);
  int sum = 0;
  for (int32_t i = 1; i <= list.count(); ++i) sum += IdAt(list, i);
  // 5 + 3 + 9 + 1 + 3 + 7 + 2 + 8 + 6 + 4 + 0 = 48, counting the duplicate 3 twice.
  EXPECT_EQ(sum, 48);
  EXPECT_EQ(list.count(), 11);
}

}  // namespace
}  // namespace tv
