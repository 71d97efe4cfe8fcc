// Kernel lists: items are short strings (or nil) each in its own block, so that the pointer listAt
// answers stays valid while other items come and go.
#include "kernel/kernel_lists.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kernel/entry_guard.h"
#include "kernel/handle_table.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

namespace {

// Item blocks in four sizes, each block starting with its size class; a freed block goes back to
// the free list of its class (up to a bound) and serves the next item of that size. A scan builds
// and frees the lines of every message this way without asking the allocator each time.
class ItemPool {
 public:
  static constexpr size_t kClasses = 4;
  static constexpr size_t kSizes[kClasses] = {32, 64, 128, 1 + 1 + kMaxText};
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kKeep = 0;  // every block freed at once, so that misuse is caught
#else
  static constexpr size_t kKeep = 4096;  // free blocks kept per class
#endif

  // Room for `bytes` bytes (the length byte and the text).
  uint8_t* Take(size_t bytes) {
    size_t c = 0;
    while (kSizes[c] < bytes + 1) ++c;
    std::vector<uint8_t*>& list = free_[c];
    uint8_t* block;
    if (list.empty()) {
      block = new uint8_t[kSizes[c]];
      block[0] = static_cast<uint8_t>(c);
    } else {
      block = list.back();
      list.pop_back();
    }
    return block + 1;
  }
  void Give(uint8_t* item) {
    uint8_t* block = item - 1;
    std::vector<uint8_t*>& list = free_[block[0]];
    if (list.size() < kKeep) {
      list.push_back(block);
    } else {
      delete[] block;
    }
  }

 private:
  std::vector<uint8_t*> free_[kClasses];
};

// Never destroyed: items in static lists may be freed during exit.
ItemPool& Pool() {
  static ItemPool* pool = new ItemPool;
  return *pool;
}

struct GiveItem {
  void operator()(uint8_t* item) const { Pool().Give(item); }
};

// A short string in its own block: the length byte and the bytes.
using Item = std::unique_ptr<uint8_t[], GiveItem>;

Item MakeItem(std::string_view text) {
  size_t n = text.size() > kMaxText ? kMaxText : text.size();
  Item item(Pool().Take(n + 1));
  item[0] = static_cast<uint8_t>(n);
  if (n != 0) std::memcpy(item.get() + 1, text.data(), n);
  return item;
}

// Lists cap their item count so that a runaway caller cannot eat all memory.
constexpr size_t kMaxItems = 1u << 24;

struct KernelList {
  std::vector<Item> items;  // nullptr is a nil item
};

struct Store {
  std::unordered_map<TvHandle, std::unique_ptr<KernelList>> lists;
  std::unordered_map<TvHandle, Item> free_items;  // made by strNew, not yet in a list
};

Store& S() {
  static Store store;
  return store;
}

KernelList* ListOf(TvHandle list, const char* op) {
  return static_cast<KernelList*>(HandleLookup(list, HandleKind::kList, op));
}

// Takes item `handle` out of the free-standing items; 0 is the nil item. A bad handle answers
// false.
bool TakeItem(TvHandle handle, const char* op, Item* out) {
  out->reset();
  if (handle == 0) return true;
  if (HandleLookup(handle, HandleKind::kItem, op) == nullptr) return false;
  auto it = S().free_items.find(handle);
  if (it == S().free_items.end()) return false;
  *out = std::move(it->second);
  S().free_items.erase(it);
  HandleRemove(handle);
  return true;
}

}  // namespace

void ListAppendText(TvHandle list, std::string_view text) {
  KernelList* l = ListOf(list, "listAdd");
  if (l == nullptr || l->items.size() >= kMaxItems) return;
  l->items.push_back(MakeItem(text));
}

void ListAppendLines(TvHandle list, const std::vector<std::string>& lines) {
  KernelList* l = ListOf(list, "listAdd");
  if (l == nullptr) return;
  l->items.reserve(l->items.size() + lines.size());
  for (const std::string& line : lines) {
    for (size_t at = 0; at == 0 || at < line.size(); at += kMaxText) {
      if (l->items.size() >= kMaxItems) return;
      l->items.push_back(MakeItem(std::string_view(line).substr(at, kMaxText)));
    }
  }
}

void ListsReset() {
  Store& s = S();
  for (auto& [h, l] : s.lists) HandleRemove(h);
  for (auto& [h, i] : s.free_items) HandleRemove(h);
  s.lists.clear();
  s.free_items.clear();
}

size_t LiveLists() {
  return S().lists.size();
}

}  // namespace tv::kernel

using namespace tv;          // NOLINT: the framework's text helpers
using namespace tv::kernel;  // NOLINT: the C operations below are thin shells

extern "C" {

TvHandle listCreate(void) noexcept {
  return Guarded("listCreate", TvHandle{0}, [] {
    auto list = std::make_unique<KernelList>();
    TvHandle h = HandleAdd(HandleKind::kList, list.get());
    if (h == 0) return TvHandle{0};
    S().lists.emplace(h, std::move(list));
    return h;
  });
}

void listFree(TvHandle list) noexcept {
  Guarded("listFree", [&] {
    if (ListOf(list, "listFree") == nullptr) return;
    HandleRemove(list);
    S().lists.erase(list);
  });
}

int32_t listCount(TvHandle list) noexcept {
  return Guarded("listCount", int32_t{0}, [&] {
    KernelList* l = ListOf(list, "listCount");
    return l == nullptr ? 0 : static_cast<int32_t>(l->items.size());
  });
}

const uint8_t* listAt(TvHandle list, int32_t index) noexcept {
  return Guarded("listAt", static_cast<const uint8_t*>(nullptr), [&]() -> const uint8_t* {
    KernelList* l = ListOf(list, "listAt");
    if (l == nullptr || index < 1 || static_cast<size_t>(index) > l->items.size()) return nullptr;
    return l->items[static_cast<size_t>(index) - 1].get();
  });
}

TvHandle strNew(const uint8_t* text) noexcept {
  return Guarded("strNew", TvHandle{0}, [&] {
    Item item = MakeItem(PasView(text));
    TvHandle h = HandleAdd(HandleKind::kItem, item.get());
    if (h == 0) return TvHandle{0};
    S().free_items.emplace(h, std::move(item));
    return h;
  });
}

void listAdd(TvHandle list, TvHandle item) noexcept {
  Guarded("listAdd", [&] {
    Item taken;
    bool ok = TakeItem(item, "listAdd", &taken);
    KernelList* l = ListOf(list, "listAdd");
    if (!ok || l == nullptr || l->items.size() >= kMaxItems) return;
    l->items.push_back(std::move(taken));
  });
}

void listInsert(TvHandle list, TvHandle item, int32_t index) noexcept {
  Guarded("listInsert", [&] {
    Item taken;
    bool ok = TakeItem(item, "listInsert", &taken);
    KernelList* l = ListOf(list, "listInsert");
    if (!ok || l == nullptr || l->items.size() >= kMaxItems) return;
    if (index < 1 || static_cast<size_t>(index) > l->items.size() + 1) return;
    l->items.insert(l->items.begin() + (index - 1), std::move(taken));
  });
}

void listDelete(TvHandle list, int32_t index) noexcept {
  Guarded("listDelete", [&] {
    KernelList* l = ListOf(list, "listDelete");
    if (l == nullptr || index < 1 || static_cast<size_t>(index) > l->items.size()) return;
    l->items.erase(l->items.begin() + (index - 1));
  });
}

}  // extern "C"
