#include "kernel/handle_table.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/kernel_text.h"
#include "kernel/log.h"

namespace tv::kernel {

namespace {

// A handle is the slot index in the low 22 bits and the slot's generation in the high 10 bits.
// Freed slots are reused oldest first, so a stale handle meets the same generation again only after
// its slot has been reused 1024 times.
constexpr uint32_t kIndexBits = 22;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;
constexpr size_t kMaxLoggedBadHandles = 4096;

struct Slot {
  void* object = nullptr;
  uint16_t generation = 0;
  HandleKind kind = HandleKind::kList;
  bool live = false;
};

struct Table {
  std::vector<Slot> slots = std::vector<Slot>(1);  // slot 0 is never used: no handle is 0
  std::vector<uint32_t> free_slots;                // a FIFO queue from free_head
  size_t free_head = 0;
  size_t live = 0;
  std::unordered_set<TvHandle> logged;
};

Table& T() {
  static Table table;
  return table;
}

const char* KindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::kList:
      return "list";
    case HandleKind::kBlock:
      return "block";
    case HandleKind::kMacroSet:
      return "macro set";
    case HandleKind::kRecord:
      return "record";
    case HandleKind::kItem:
      return "item";
  }
  return "?";
}

Slot* Live(TvHandle handle, HandleKind kind) {
  uint32_t index = handle & kIndexMask;
  Table& t = T();
  if (index == 0 || index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  if (!s.live || s.kind != kind || s.generation != (handle >> kIndexBits)) return nullptr;
  return &s;
}

}  // namespace

TvHandle HandleAdd(HandleKind kind, void* object) {
  Table& t = T();
  uint32_t index;
  if (t.free_head < t.free_slots.size()) {
    index = t.free_slots[t.free_head++];
    if (t.free_head > 4096 && t.free_head * 2 > t.free_slots.size()) {
      t.free_slots.erase(t.free_slots.begin(),
                         t.free_slots.begin() + static_cast<std::ptrdiff_t>(t.free_head));
      t.free_head = 0;
    }
  } else {
    if (t.slots.size() > kIndexMask) return 0;  // table full: the caller sees an invalid handle
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
    t.slots.back().generation = 1;
  }
  Slot& s = t.slots[index];
  s.object = object;
  s.kind = kind;
  s.live = true;
  ++t.live;
  return static_cast<TvHandle>(s.generation) << kIndexBits | index;
}

void* HandleFind(TvHandle handle, HandleKind kind) {
  Slot* s = Live(handle, kind);
  return s == nullptr ? nullptr : s->object;
}

void* HandleLookup(TvHandle handle, HandleKind kind, const char* operation) {
  Slot* s = Live(handle, kind);
  if (s != nullptr) return s->object;
  Table& t = T();
  if (t.logged.size() < kMaxLoggedBadHandles && t.logged.insert(handle).second) {
    std::string where = operation != nullptr ? operation : KindName(kind);
    LogWrite("kernel.bad.handle", {PointerText(handle), where});
  }
  return nullptr;
}

void* HandleLookup(TvHandle handle, HandleKind kind) {
  return HandleLookup(handle, kind, nullptr);
}

void HandleRemove(TvHandle handle) {
  uint32_t index = handle & kIndexMask;
  Table& t = T();
  if (index == 0 || index >= t.slots.size()) return;
  Slot& s = t.slots[index];
  if (!s.live || s.generation != (handle >> kIndexBits)) return;
  s.live = false;
  s.object = nullptr;
  s.generation = static_cast<uint16_t>((s.generation + 1) & kGenerationMask);
  if (s.generation == 0) s.generation = 1;
  t.free_slots.push_back(index);
  --t.live;
}

void HandleReset() {
  Table& t = T();
  // Generations survive a reset so that a handle kept from an earlier run stays invalid.
  for (size_t i = 1; i < t.slots.size(); ++i)
    if (t.slots[i].live)
      HandleRemove(static_cast<TvHandle>(t.slots[i].generation) << kIndexBits |
                   static_cast<uint32_t>(i));
  t.logged.clear();
}

size_t HandleCount() {
  return T().live;
}

}  // namespace tv::kernel
