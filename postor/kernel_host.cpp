/*
 * Implements the PostorHost calls on the kernel's variable, directory, log and list functions and
 * on the USER service. Most methods forward directly. Body wraps a kernel list handle in a
 * BodyLines view that reads each line in place as a length-prefixed string. Now reads the local
 * clock, and PathExists uses lstat.
 */
#include "postor/kernel_host.h"

#include <sys/stat.h>

#include <ctime>

#include "trelvane/kernel.h"
#include "trelvane/user_client.h"

namespace tv::postor {

namespace {

// The body as a kernel list, read in place: listAt answers the kernel's own copy of each line.
class KernelListBody : public BodyLines {
 public:
  // Handle 0 is an empty list without asking the kernel. The count is taken once, at construction.
  explicit KernelListBody(TvHandle list) : list_(list), count_(list == 0 ? 0 : listCount(list)) {}
  // A negative count from listCount reads as an empty body.
  int32_t Count() const override { return count_ < 0 ? 0 : count_; }
  std::string_view Line(int32_t index) const override {
    const uint8_t* item = listAt(list_, index);
    if (item == nullptr) return {};
    // The first byte is the length, so a line holds at most 255 bytes. The view points into the
    // kernel's own copy.
    return std::string_view(reinterpret_cast<const char*>(item + 1), item[0]);
  }

 private:
  TvHandle list_;
  int32_t count_;
};

}  // namespace

std::string KernelHost::VarGet(std::string_view name) {
  return k::VarGet(name);
}
bool KernelHost::VarGetBool(std::string_view name) {
  return k::VarGetBool(name);
}
TvHandle KernelHost::VarGetPtr(std::string_view name) {
  return k::VarGetPtr(name);
}
bool KernelHost::DirMake(const std::string& path) {
  return k::DirMake(path);
}

std::unique_ptr<BodyLines> KernelHost::Body(TvHandle list) {
  return std::make_unique<KernelListBody>(list);
}

std::string KernelHost::UniqueName(const std::string& name_template) {
  return user::UserUnique(name_template);
}
std::string KernelHost::NewMsgIdSerial() {
  return user::UserMsgId();
}
void KernelHost::HandFlag(const std::string& flag) {
  user::UserFlag(flag);
}
std::string KernelHost::ProgramVersion() {
  return k::VarGet("Kernel.Version");
}

PacketTime KernelHost::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The year is made absolute (for example 124 becomes 2024). tm_mon is passed on zero-based and
  // tm_mday one-based, as localtime_r gives them.
  return PacketTime{tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool KernelHost::PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void KernelHost::Log(std::string_view id, const std::vector<std::string>& args) {
  k::Log(id, args);
}

}  // namespace tv::postor
