/*
 * Keeps the run's variables in one process-wide map keyed by upper-cased names, with values cut to
 * kMaxText bytes. The C entry points run their lookups inside Guarded and convert Pascal strings
 * in and out. VarSlot hands out pointers that stay valid until VariablesReset clears the map and
 * raises the counter.
 */
#include "kernel/variables.h"

#include <unordered_map>

#include "kernel/entry_guard.h"
#include "kernel/handle_table.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

namespace {

// The transparent hash together with equal_to<> lets find take a string_view without building a
// std::string.
struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Keyed by the folded name; the value is kept as given (cut at 255 bytes).
using VarMap = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

uint64_t resets = 0;  // VariablesReset calls so far

VarMap& Vars() {
  static VarMap vars;
  return vars;
}

// The folded form of a name in a buffer that keeps its storage between calls.
std::string_view FoldedName(std::string_view name) {
  // One buffer serves every call, so the returned view holds only until the next FoldedName call.
  static std::string buffer;
  // The name is cut before folding, so two names that differ only past kMaxText bytes share one
  // variable.
  buffer.assign(name.substr(0, kMaxText));
  UpperTextInPlace(buffer);
  return buffer;
}

const std::string* Find(std::string_view name) {
  VarMap& vars = Vars();
  auto it = vars.find(FoldedName(name));
  return it == vars.end() ? nullptr : &it->second;
}

}  // namespace

std::string VarValue(std::string_view name) {
  const std::string* v = Find(name);
  return v == nullptr ? std::string() : *v;
}

void VarStore(std::string_view name, std::string_view value) {
  std::string_view key = FoldedName(name);
  VarMap& vars = Vars();
  auto it = vars.find(key);
  // Emplacing copies the key out of the shared buffer, so the map never keeps the view.
  if (it == vars.end()) it = vars.emplace(std::string(key), std::string()).first;
  it->second.assign(value.substr(0, kMaxText));
}

const std::string* VarSlot(std::string_view name) {
  std::string_view key = FoldedName(name);
  VarMap& vars = Vars();
  auto it = vars.find(key);
  if (it == vars.end()) it = vars.emplace(std::string(key), std::string()).first;
  return &it->second;  // elements of an unordered_map stay where they are until erased
}

uint64_t VariablesResets() {
  return resets;
}

void VariablesReset() {
  Vars().clear();
  // Holders of VarSlot pointers compare this counter to learn that their pointers are gone.
  ++resets;
}

}  // namespace tv::kernel

using tv::PasView;
using tv::kernel::Guarded;

extern "C" {

void varGet(const uint8_t* name, uint8_t* out) noexcept {
  if (out == nullptr) return;
  // The output is emptied before Guarded runs, so an unset name or a failure inside leaves an
  // empty string.
  out[0] = 0;
  Guarded("varGet", [&] {
    const std::string* v = tv::kernel::Find(PasView(name));
    tv::ToPas(v == nullptr ? std::string_view() : std::string_view(*v), out);
  });
}

void varSet(const uint8_t* name, const uint8_t* value) noexcept {
  Guarded("varSet", [&] { tv::kernel::VarStore(PasView(name), PasView(value)); });
}

uint8_t varGetBool(const uint8_t* name) noexcept {
  return Guarded("varGetBool", uint8_t{0}, [&]() -> uint8_t {
    const std::string* v = tv::kernel::Find(PasView(name));
    return v != nullptr && tv::kernel::IsTrueText(*v) ? 1 : 0;
  });
}

TvHandle varGetPtr(const uint8_t* name) noexcept {
  return Guarded("varGetPtr", TvHandle{0}, [&]() -> TvHandle {
    const std::string* v = tv::kernel::Find(PasView(name));
    uint32_t handle = 0;
    // An unset variable, or a trimmed text that does not parse as a pointer, gives handle 0.
    if (v == nullptr || !tv::ParsePointerText(tv::kernel::TrimText(*v), &handle)) return 0;
    return handle;
  });
}

}  // extern "C"
