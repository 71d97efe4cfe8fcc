// The SERVICE entry of routex: the code table and the one Routex object that lives from start-up
// (code 1) to shut-down (code 2).
#include <exception>
#include <memory>

#include "routex/routex.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"

namespace {

constexpr const char* kRequires[] = {nullptr};
// The keys routex reads: its switches, the areas loaded at start-up, and each area's tree.
constexpr tv::PluginKey kKeys[] = {
    {"Global", "routex.Make", "bool", "No", "draw the trees at the end of a run"},
    {"Global", "routex.Collect", "bool", "No", "add the PATH chains of scanned echomail"},
    {"Global", "routex.Groups", "text", "", "area patterns whose trees load at start-up, repeated"},
    {"Area", "Routex.Database", "text", "", "the tree's database file"},
    {"Area", "Routex.Root", "text", "", "this node as net/node: the root of the tree"},
    {"Area", "Routex.Output", "text", "", "the text file the tree is drawn into"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr tv::PluginIdentity kIdentity{"ROUTEX", "Routex", 0x00010100, kRequires, kKeys};

std::unique_ptr<tv::routex::Routex> g_routex;

// Runs one step; nothing may leave SERVICE as an exception (a failed allocation while loading a
// huge tree, say): it is logged and the run goes on.
template <typename Step>
void Guarded(const char* what, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    tv::k::Log("routex.failed", {what, e.what()});
  } catch (...) {
    tv::k::Log("routex.failed", {what, "unknown error"});
  }
}

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t data) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, data, &result)) return result;
  switch (code) {
    case kSvcInit:
      Guarded("start-up", [] {
        g_routex = std::make_unique<tv::routex::Routex>();
        g_routex->Start();
      });
      return 1;
    case kSvcDone:
      Guarded("shut-down", [] {
        if (g_routex) g_routex->Shutdown();
      });
      g_routex.reset();
      return 1;
    case kSvcMessage256:
      Guarded("drawing", [] {
        if (g_routex) g_routex->Draw();
      });
      return 1;
    case kSvcScannedMessage:
      Guarded("collecting", [data] {
        if (g_routex && data != 0) g_routex->Collect(*reinterpret_cast<const MessageRecord*>(data));
      });
      return 1;
    default:
      return -1;
  }
}
