// PostorHost: everything the posting logic needs from the kernel and the USER service, behind one
// interface so that the logic runs unchanged against the real kernel (kernel_host.cpp) and
// against a scripted host in the unit tests.
#ifndef TRELVANE_POSTOR_POSTOR_HOST_H_
#define TRELVANE_POSTOR_POSTOR_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "postor/body_lines.h"
#include "postor/packet_header.h"
#include "trelvane/kernel_api.h"

namespace tv::postor {

class PostorHost {
 public:
  virtual ~PostorHost() = default;

  // Kernel variables.
  virtual std::string VarGet(std::string_view name) = 0;
  virtual bool VarGetBool(std::string_view name) = 0;
  virtual TvHandle VarGetPtr(std::string_view name) = 0;
  // dirMake: the folder with its parents; true when it exists afterwards.
  virtual bool DirMake(const std::string& path) = 0;
  // The lines of the kernel list `list` (0: no lines). The list stays the caller's.
  virtual std::unique_ptr<BodyLines> Body(TvHandle list) = 0;

  // USER: a candidate name for the template (0x5020), a new MSGID serial (0x5021), the flag
  // handed on after a write attempt (0x5027).
  virtual std::string UniqueName(const std::string& name_template) = 0;
  virtual std::string NewMsgIdSerial() = 0;
  virtual void HandFlag(const std::string& flag) = 0;

  // "Kernel.Version", the program named in the PID line.
  virtual std::string ProgramVersion() = 0;
  // The local clock.
  virtual PacketTime Now() = 0;
  // Whether anything (file, folder, link) exists under that path.
  virtual bool PathExists(const std::string& path) = 0;

  virtual void Log(std::string_view id, const std::vector<std::string>& args) = 0;
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_POSTOR_HOST_H_
