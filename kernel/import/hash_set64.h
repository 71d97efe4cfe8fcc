// A set of 64-bit keys in one flat table (open addressing, linear probing): 8 bytes a slot, at
// most half the slots in use, instead of a node and a bucket for every key.
#ifndef TRELVANE_KERNEL_IMPORT_HASH_SET64_H_
#define TRELVANE_KERNEL_IMPORT_HASH_SET64_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::kernel {

class HashSet64 {
 public:
  bool Contains(uint64_t key) const;
  bool Insert(uint64_t key);  // false when the key was there already
  bool Erase(uint64_t key);   // false when it was not there
  void Clear();
  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }

 private:
  // 0 marks an empty slot; the key 0 is kept aside.
  size_t Home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t Find(uint64_t key) const;  // its slot, or the empty slot where it would go
  void Grow();

  std::vector<uint64_t> slots_;
  unsigned shift_ = 64;
  size_t size_ = 0;
  bool has_zero_ = false;
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_IMPORT_HASH_SET64_H_
