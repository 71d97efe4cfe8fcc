// ScriptedHost: a PostorHost for the unit tests. Variables live in a map, USER answers come from
// small scripts, and every variable read, flag and log line is recorded.
#ifndef TRELVANE_POSTOR_TESTING_HOST_H_
#define TRELVANE_POSTOR_TESTING_HOST_H_

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "postor/postor_host.h"
#include "trelvane/text.h"

namespace tv::postor {

class ScriptedHost : public PostorHost {
 public:
  // SetBody publishes this handle as post.Data. Body returns the scripted lines only for this
  // handle and an empty list for any other.
  static constexpr TvHandle kDataHandle = 0x00010001;

  struct LogLine {
    std::string id;
    std::vector<std::string> args;
  };

  // Names are stored upper-cased and looked up the same way, so variable names match in any case.
  // An unset variable reads as empty.
  void Set(const std::string& name, const std::string& value) { vars_[UpperText(name)] = value; }
  void SetBody(std::vector<std::string> lines) {
    body_ = std::move(lines);
    Set("post.Data", PointerText(kDataHandle));
  }

  std::string VarGet(std::string_view name) override {
    reads.emplace_back(name);
    auto it = vars_.find(UpperText(name));
    return it == vars_.end() ? std::string() : it->second;
  }
  // YES, TRUE, ON or 1 in any case count as true; anything else, including an unset variable, is
  // false.
  bool VarGetBool(std::string_view name) override {
    std::string v = UpperText(VarGet(name));
    return v == "YES" || v == "TRUE" || v == "ON" || v == "1";
  }
  // An unset or unparsable value gives handle 0.
  TvHandle VarGetPtr(std::string_view name) override {
    uint32_t value = 0;
    return ParsePointerText(VarGet(name), &value) ? value : 0;
  }
  // Success is judged by is_directory afterwards, so a folder that already exists counts as made
  // and a path below a plain file fails.
  bool DirMake(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
  }
  std::unique_ptr<BodyLines> Body(TvHandle list) override {
    return std::make_unique<VectorBody>(list == kDataHandle ? body_ : std::vector<std::string>());
  }
  // unique_calls is raised before the script runs, so a script can key off the call number.
  // Without a script the template comes back unchanged.
  std::string UniqueName(const std::string& name_template) override {
    ++unique_calls;
    return unique ? unique(name_template) : name_template;
  }
  // Serials count up from 0x6a000001, one per call.
  std::string NewMsgIdSerial() override { return HexLong(0x6a000000u + ++serials); }
  void HandFlag(const std::string& flag) override { flags.push_back(flag); }
  std::string ProgramVersion() override { return "trelvane 0.14.2"; }
  PacketTime Now() override { return now; }
  // lstat counts a symbolic link as present even when its target is missing.
  bool PathExists(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  void Log(std::string_view id, const std::vector<std::string>& args) override {
    logs.push_back({std::string(id), args});
  }

  bool Logged(std::string_view id) const {
    for (const LogLine& l : logs)
      if (l.id == id) return true;
    return false;
  }

  std::vector<std::string> reads;
  std::vector<std::string> flags;
  std::vector<LogLine> logs;
  std::function<std::string(const std::string&)> unique;
  int unique_calls = 0;
  uint32_t serials = 0;
  // The fixed clock gives packet header times that are the same in every run.
  PacketTime now{2026, 11, 13, 18, 58, 36};

 private:
  std::map<std::string, std::string> vars_;
  std::vector<std::string> body_;
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_TESTING_HOST_H_
