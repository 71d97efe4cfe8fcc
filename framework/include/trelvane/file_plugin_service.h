// The SERVICE entry folian and hatcher share: start-up with the repack folder, identity, and one
// run per code 0x2000. The plug-in's state (the repack folder and the last run's block) lives in
// one FilePluginService object that the plug-in owns; the framework keeps none.
#ifndef TRELVANE_FILE_PLUGIN_SERVICE_H_
#define TRELVANE_FILE_PLUGIN_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "trelvane/file_plugin_client.h"
#include "trelvane/kernel_api.h"
#include "trelvane/service_entry.h"

namespace tv::files {

// The services a file plug-in needs loaded before it.
inline constexpr const char* kFilePluginRequires[] = {"ARCHIVER", "USER", nullptr};

// Start-up for the plug-in whose variables begin with `prefix` ("Folian"): makes the folder of
// "<prefix>.Repack.Directory" and sets "<prefix>.Loaded" and "<prefix>.Info.Version". An empty or
// unusable folder logs "<prefix>.Bad.Repack.Dir", marks the error and gives false. On success
// *repack_dir is the folder, absolute, with '/'.
bool StartFilePlugin(const char* prefix, uint32_t version, std::string* repack_dir);

// `Block` is the plug-in's file-info block; `run` is one whole run on it.
template <class Block>
class FilePluginService {
 public:
  using Run = void (*)(const std::string& repack_dir, Block& block);

  FilePluginService(const PluginIdentity& identity, const char* prefix, Run run)
      : identity_(identity), prefix_(prefix), run_(run) {}

  // The SERVICE entry itself. No exception crosses into the kernel; a run that failed that badly
  // still ends.
  int32_t Answer(uint32_t code, uintptr_t data = 0) noexcept {
    try {
      return Dispatch(code, data);
    } catch (...) {
      return code == kSvcFileDecoded ? kFileRunDone : -1;
    }
  }

 private:
  struct State {
    std::string repack_dir;  // with trailing '/'
    Block block;             // the last run's block
  };

  int32_t Dispatch(uint32_t code, uintptr_t data) {
    int32_t result = 1;
    if (AnswerCommonCode(identity_, code, data, &result)) return result;
    switch (code) {
      case kSvcInit: {
        std::string dir;
        if (!StartFilePlugin(prefix_, identity_.version, &dir)) return 0;
        state_ = std::make_unique<State>();
        state_->repack_dir = std::move(dir);
        return 1;
      }
      case kSvcDone:
        // Nothing of a run outlives the plug-in's shut-down. The answer stays -1, as for every
        // code the plug-in has nothing to say to.
        state_.reset();
        return -1;
      case kSvcMessage257:
        return 1;
      case kSvcFileDecoded:
        if (state_ == nullptr) state_ = std::make_unique<State>();
        run_(state_->repack_dir, state_->block);
        return kFileRunDone;
      default:
        return -1;
    }
  }

  const PluginIdentity& identity_;
  const char* prefix_;
  Run run_;
  std::unique_ptr<State> state_;
};

}  // namespace tv::files

#endif  // TRELVANE_FILE_PLUGIN_SERVICE_H_
