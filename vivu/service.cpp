// The SERVICE entry of vivu: the common codes, start-up, shut-down and 0x1003.
#include <exception>
#include <memory>

#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"
#include "vivu/vivu_service.h"

namespace {

constexpr const char* kRequires[] = {"USER", "SCANNER", nullptr};
// The keys vivu reads: its switch, the rule blocks an area names, and the keys of a rule block.
constexpr tv::PluginKey kKeys[] = {
    {"Global", "Vivu.Enabled", "bool", "No", "filter scanned messages through the rules"},
    {"Area", "Vivu.Extended", "block", "", "a rule block of the area, repeated, tested in order"},
    {"Block", "Subjects", "text", "", "subject patterns, any of which matches"},
    {"Block", "Subjects.Remain", "text", "", "subject patterns that exempt a message"},
    {"Block", "FromName", "text", "", "sender name patterns"},
    {"Block", "FromName.Remain", "text", "", "sender name exceptions"},
    {"Block", "ToName", "text", "", "recipient name patterns"},
    {"Block", "ToName.Remain", "text", "", "recipient name exceptions"},
    {"Block", "FromAddress", "text", "", "sender address patterns"},
    {"Block", "FromAddress.Remain", "text", "", "sender address exceptions"},
    {"Block", "ToAddress", "text", "", "recipient address patterns"},
    {"Block", "ToAddress.Remain", "text", "", "recipient address exceptions"},
    {"Block", "Contains", "text", "", "body line patterns"},
    {"Block", "Contains.Remain", "text", "", "body line exceptions"},
    {"Block", "Actions", "text", "", "an action, repeated, run in order when the block matches"},
    {"Block", "Save.Header", "text", "", "lines written before a saved message"},
    {"Block", "Save.Footer", "text", "", "lines written after a saved message"},
    {"Block", "Save.Exclude", "text", "", "patterns of lines a save leaves out"},
    {"Block", "Save.Remain", "text", "", "exceptions to Save.Exclude"},
    {"Block", "Continue.Loop", "bool", "No", "test the next blocks after a match"},
    {"Block", "Save.Invalidate", "bool", "No", "make kludges harmless in saved text"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr tv::PluginIdentity kIdentity{"VIVU", "VIvU", 0x00010000, kRequires, kKeys};

// The service's one piece of state: made at start-up (code 1), destroyed at shut-down (code 2).
std::unique_ptr<tv::vivu::VivuService> g_service;

void Report(const char* what, const char* why) noexcept {
  try {
    tv::k::Log("vivu.failed", {what, why});
  } catch (...) {
    // Nothing is left to report it with.
  }
}

// Runs one step; nothing may leave SERVICE as an exception (a failed allocation on a huge message,
// say): it is logged and the run goes on.
template <typename Step>
void Guarded(const char* what, Step step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    Report(what, e.what());
  } catch (...) {
    Report(what, "unknown error");
  }
}

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t data) {
  int32_t result = 1;
  if (tv::AnswerCommonCode(kIdentity, code, data, &result)) return result;
  switch (code) {
    case kSvcInit:
      Guarded("start-up", [] { g_service = std::make_unique<tv::vivu::VivuService>(); });
      return 1;
    case kSvcDone:
      Guarded("shut-down", [] { g_service.reset(); });
      return 1;
    case kSvcMessage256:
      return 1;
    case kSvcScannedMessage:
      Guarded("filtering", [data] {
        if (g_service != nullptr) g_service->HandleMessage(reinterpret_cast<MessageRecord*>(data));
      });
      return 1;
    default:
      return -1;
  }
}
