// place FILE AREA [DESCRIPTION...] and hatch FILE FILEECHO [DESCRIPTION...]: fill the file-info
// block of FOLIAN or HATCHER from the configuration and hand the service a temporary copy of FILE,
// exactly as the decoding of a file carried in mail does.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

namespace fs = std::filesystem;

constexpr int kExitNoInput = 66;
constexpr int32_t kRunDone = 0x2100;

enum class Kind { kText, kList, kFlag };

struct BlockVariable {
  const char* name;  // the variable, and the configuration key of the same name
  Kind kind;
};

const BlockVariable kFolianVariables[] = {
    {"Folian.FileInfo.Area", Kind::kText},
    {"Folian.FileInfo.Sender.Name", Kind::kText},
    {"Folian.FileInfo.Sender.Address", Kind::kText},
    {"Folian.FileInfo.Receiver.Name", Kind::kText},
    {"Folian.FileInfo.Receiver.Address", Kind::kText},
    {"Folian.FileInfo.Subject", Kind::kText},
    {"Folian.FileInfo.BBSLines", Kind::kList},
    {"Folian.FileInfo.TempFilename", Kind::kText},
    {"Folian.FileInfo.Filename", Kind::kText},
    {"Folian.FileInfo.DirFilename", Kind::kText},
    {"Folian.FileInfo.Folian", Kind::kText},
    {"Folian.FileInfo.DirFolian", Kind::kText},
    {"Folian.FileInfo.Packer", Kind::kText},
    {"Folian.FileInfo.Repacker", Kind::kText},
    {"Folian.FileInfo.Convert", Kind::kFlag},
    {"Folian.FileInfo.PackInf", Kind::kFlag},
    {"Folian.FileInfo.File_Id.Diz.Name", Kind::kText},
    {"Folian.FileInfo.File_Id.Diz.Lines", Kind::kList},
    {"Folian.FileInfo.File_Id.Diz", Kind::kFlag},
    {"Folian.FileInfo.Inf.Name", Kind::kText},
    {"Folian.FileInfo.Inf.Lines", Kind::kList},
    {"Folian.FileInfo.Inf", Kind::kFlag},
    {"Folian.FileInfo.Inf.Dir", Kind::kText},
    {"Folian.FileInfo.List", Kind::kFlag},
    {"Folian.FileInfo.List.FileName", Kind::kText},
    {"Folian.FileInfo.DirDesc", Kind::kFlag},
    {"Folian.FileInfo.DirDesc.FileName", Kind::kText},
    {"Folian.FileInfo.DirDesc.Lines", Kind::kList},
};

const BlockVariable kHatcherVariables[] = {
    {"Hatcher.FileInfo.Area", Kind::kText},
    {"Hatcher.FileInfo.Sender.Name", Kind::kText},
    {"Hatcher.FileInfo.Sender.Address", Kind::kText},
    {"Hatcher.FileInfo.Receiver.Name", Kind::kText},
    {"Hatcher.FileInfo.Receiver.Address", Kind::kText},
    {"Hatcher.FileInfo.Subject", Kind::kText},
    {"Hatcher.FileInfo.TempFilename", Kind::kText},
    {"Hatcher.FileInfo.Filename", Kind::kText},
    {"Hatcher.FileInfo.Packer", Kind::kText},
    {"Hatcher.FileInfo.Repacker", Kind::kText},
    {"Hatcher.FileInfo.Convert", Kind::kFlag},
    {"Hatcher.FileInfo.File_Id.Diz.Name", Kind::kText},
    {"Hatcher.FileInfo.File_Id.Diz.Lines", Kind::kList},
    {"Hatcher.FileInfo.File_Id.Diz", Kind::kFlag},
    {"Hatcher.FileInfo.Inf.Name", Kind::kText},
    {"Hatcher.FileInfo.Inf.Lines", Kind::kList},
    {"Hatcher.FileInfo.Inf", Kind::kFlag},
    {"Hatcher.Fileecho", Kind::kText},
    {"Hatcher.Fileecho.Tic.Name", Kind::kText},
    {"Hatcher.Fileecho.Tic.Dir", Kind::kText},
    {"Hatcher.Fileecho.Tic.Lines", Kind::kList},
    {"Hatcher.Fileecho.Inbound", Kind::kText},
    {"Hatcher.FileInfo.List", Kind::kFlag},
    {"Hatcher.FileInfo.List.FileName", Kind::kText},
};

// The block a command names: an Area block of that tag, else any block of that name.
const ConfigBlock* NamedBlock(const std::string& name) {
  TvHandle handle = k::CfgFindArea(name);
  if (handle == 0) handle = k::CfgFindBlock(name);
  return handle == 0 ? nullptr : BlockOf(handle);
}

std::vector<std::string> KeyValues(const ConfigBlock* block, const char* key) {
  if (block != nullptr) {
    std::vector<std::string> values = BlockValues(*block, key);
    if (!values.empty()) return values;
  }
  return GlobalValues(key);
}

// The kernel lists made for one command; freed when the command ends.
class OwnedLists {
 public:
  ~OwnedLists() {
    for (TvHandle h : lists_) listFree(h);
  }
  TvHandle Make(const std::vector<std::string>& items) {
    TvHandle h = listCreate();
    for (const std::string& item : items) k::ListAddText(h, item);
    lists_.push_back(h);
    return h;
  }

 private:
  std::vector<TvHandle> lists_;
};

// A private folder for the temporary copy, removed with everything in it (work copies of the
// packer included) when the command ends.
class TempFolder {
 public:
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  bool Make(const std::string& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string templ = parent + "/file-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return false;
    path_ = templ;
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string TempParent() {
  std::string state = StateDirectory();
  if (!state.empty()) return state + "/tmp";
  const char* env = getenv("TMPDIR");
  return std::string(env != nullptr && *env != '\0' ? env : "/tmp");
}

std::string JoinWords(const CommandArgs& args, size_t from) {
  std::string text;
  for (size_t i = from; i < args.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += args[i];
  }
  return text;
}

}  // namespace

int RunFileCommand(const CommandArgs& args, bool hatch) {
  const char* command = hatch ? "hatch" : "place";
  const char* service = hatch ? "HATCHER" : "FOLIAN";
  const char* prefix = hatch ? "Hatcher.FileInfo." : "Folian.FileInfo.";
  if (args.size() < 2) {
    k::Log("kernel.file.usage", {command});
    return kExitUsage;
  }
  const std::string& source = args[0];
  const std::string& target = args[1];
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    k::Log("kernel.file.missing", {source});
    return kExitNoInput;
  }
  const ConfigBlock* block = NamedBlock(target);
  if (block == nullptr) k::Log("kernel.file.no.block", {target});

  TempFolder temp;
  if (!temp.Make(TempParent())) {
    k::Log("kernel.file.no.temp", {TempParent()});
    return kExitCantCreate;
  }
  std::string temp_file = temp.path() + "/0001.tmp";
  files::CopyOutcome copy = files::CopyFileAtomic(source, temp_file);
  if (copy.side != files::CopyOutcome::kOk) {
    k::Log("kernel.file.no.temp", {temp_file, IntText(copy.error)});
    return copy.side == files::CopyOutcome::kSource ? kExitNoInput : kExitCantCreate;
  }

  // Every variable of the block from the key of the same name; lists as kernel lists.
  OwnedLists lists;
  const BlockVariable* begin = hatch ? std::begin(kHatcherVariables) : std::begin(kFolianVariables);
  const BlockVariable* end = hatch ? std::end(kHatcherVariables) : std::end(kFolianVariables);
  for (const BlockVariable* v = begin; v != end; ++v) {
    std::vector<std::string> values = KeyValues(block, v->name);
    if (v->kind == Kind::kList) {
      k::VarSet(v->name, values.empty() ? std::string() : PointerText(lists.Make(values)));
    } else {
      k::VarSet(v->name, values.empty() ? std::string() : values.front());
    }
  }
  // What the command itself knows about the file.
  std::string p(prefix);
  if (k::VarGet(p + "Area").empty()) k::VarSet(p + "Area", target);
  if (k::VarGet(p + "Sender.Address").empty()) {
    std::optional<std::string> address = GlobalValue("Address");
    if (address.has_value()) k::VarSet(p + "Sender.Address", *address);
  }
  k::VarSet(p + "Subject", JoinWords(args, 2));
  k::VarSet(p + "TempFilename", temp_file);
  k::VarSet(p + "Filename", fs::path(source).filename().string());
  if (hatch) k::VarSet("Hatcher.Fileecho", target);

  int32_t answer = k::SrvExecute(service, kSvcFileDecoded, 0);
  if (answer != kRunDone) {
    k::Log("kernel.file.not.handled", {service, IntText(answer)});
    return kExitUnavailable;
  }
  return kExitOk;
}

int CmdPlace(const CommandArgs& args) {
  return RunFileCommand(args, /*hatch=*/false);
}

}  // namespace tv::kernel
