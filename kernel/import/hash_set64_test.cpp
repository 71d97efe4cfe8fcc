#include "kernel/import/hash_set64.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

namespace tv::kernel {
namespace {

// Random inserts and erases, with many keys sharing low or high bits, against the standard set.
TEST(HashSet64, AgreesWithTheStandardSet) {
  std::mt19937_64 rng(20261213);
  HashSet64 set;
  std::unordered_set<uint64_t> want;
  std::vector<uint64_t> keys;
  for (int i = 0; i < 3000; ++i) {
    keys.push_back(rng());
    keys.push_back(static_cast<uint64_t>(i) << 40);  // same home for many under a weak mix
    keys.push_back(static_cast<uint64_t>(i));
  }
  keys.push_back(0);
  for (int step = 0; step < 200000; ++step) {
    uint64_t key = keys[rng() % keys.size()];
    if (rng() % 3 == 0) {
      ASSERT_EQ(set.Erase(key), want.erase(key) != 0) << step;
    } else {
      ASSERT_EQ(set.Insert(key), want.insert(key).second) << step;
    }
    if (step % 997 == 0) {
      for (uint64_t k : keys) ASSERT_EQ(set.Contains(k), want.count(k) != 0) << step;
    }
  }
  EXPECT_EQ(set.size(), want.size());
  set.Clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.Contains(keys[0]));
}

}  // namespace
}  // namespace tv::kernel
