// ObjectList: a growable owning list of objects indexed from 1. Capacity grows in steps of 1024
// and never passes 1048576; out-of-range calls do nothing.
#ifndef TRELVANE_OBJECT_LIST_H_
#define TRELVANE_OBJECT_LIST_H_

#include <cstdint>
#include <memory>

namespace tv {

// The base of every object an ObjectList may own.
class Object {
 public:
  virtual ~Object() = default;
};

class ObjectList : public Object {
 public:
  static constexpr int32_t kGrowStep = 1024;
  static constexpr int32_t kMaxItems = 1048576;

  ObjectList();
  ~ObjectList() override;  // destroyAll
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  // Takes ownership. An item the list cannot take (full list, index outside 1..count+1) is
  // deleted at once, unless it is already in the list, so nothing leaks.
  void Add(Object* item);
  void Remove(Object* item);  // takes it out, does not destroy
  void Destroy(Object* item);
  void DestroyAt(int32_t index);
  void InsertAt(int32_t index, Object* item);  // 1 <= index <= count+1; else as Add
  void RemoveAt(int32_t index);
  void Clear();  // count 0, nothing destroyed (the caller owns the items now)
  void DestroyAll();
  Object* ItemAt(int32_t index) const;        // nullptr out of range
  int32_t IndexOf(const Object* item) const;  // -1 when absent
  // Ascending by compare(list, a, b) (positions from 1; negative: a before b).
  void Sort(int (*compare)(const ObjectList& list, int32_t a, int32_t b));
  void Sort(int (*compare)(const Object* a, const Object* b));

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }

 private:
  void Grow();

  // The items array lives in malloc'd memory so that growing it in fixed steps can use realloc,
  // which moves large arrays by remapping pages instead of copying them.
  struct FreeItems {
    void operator()(Object** items) const;
  };
  std::unique_ptr<Object*[], FreeItems> items_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace tv

#endif  // TRELVANE_OBJECT_LIST_H_
