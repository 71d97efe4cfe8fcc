// KernelHost: PostorHost on the real kernel and the real USER service.
#ifndef TRELVANE_POSTOR_KERNEL_HOST_H_
#define TRELVANE_POSTOR_KERNEL_HOST_H_

#include "postor/postor_host.h"

namespace tv::postor {

// The production host has no fields of its own. Each call reaches the kernel or the USER service,
// so any instance behaves the same.
class KernelHost : public PostorHost {
 public:
  std::string VarGet(std::string_view name) override;
  bool VarGetBool(std::string_view name) override;
  TvHandle VarGetPtr(std::string_view name) override;
  bool DirMake(const std::string& path) override;
  // The view reads the list in place, so the list must stay alive while the view is used.
  std::unique_ptr<BodyLines> Body(TvHandle list) override;
  std::string UniqueName(const std::string& name_template) override;
  std::string NewMsgIdSerial() override;
  void HandFlag(const std::string& flag) override;
  std::string ProgramVersion() override;
  PacketTime Now() override;
  // This is also true for a symbolic link whose target is missing.
  bool PathExists(const std::string& path) override;
  void Log(std::string_view id, const std::vector<std::string>& args) override;
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_KERNEL_HOST_H_
