/*
 * Fills the file-info variables of the FOLIAN or HATCHER service and provides a private temporary
 * folder for a file. FillFileInfoFromConfig walks the service's table of variable names, looks
 * each up as a key in the block, else globally, and sets the variable. Multi-valued keys become
 * kernel lists held by FileInfoLists, and those lists are freed when that object goes.
 * SetFileFacts writes the per-file names and parties under the service's prefix, replacing any
 * value FillFileInfoFromConfig gave the same names. FileTempFolder makes a unique folder and
 * removes its whole tree on destruction.
 */
#include "kernel/file_info_block.h"

#include <stdlib.h>

#include <filesystem>
#include <iterator>

#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

namespace fs = std::filesystem;

// FillFileInfoFromConfig treats kFlag like kText: the variable gets the key's first value as text.
enum class Kind { kText, kList, kFlag };

struct BlockVariable {
  const char* name;  // the variable, and the configuration key of the same name
  Kind kind;
};

// Each name is both the variable set and the configuration key read. The two tables differ:
// Hatcher has Fileecho entries outside the FileInfo prefix, and Folian has Folian, DirFolian and
// DirDesc entries.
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

// A block key with no values falls back to the global key, so a block cannot empty a variable the
// global configuration sets. A null block reads the global key only.
std::vector<std::string> KeyValues(const ConfigBlock* block, const char* key) {
  if (block != nullptr) {
    std::vector<std::string> values = BlockValues(*block, key);
    if (!values.empty()) return values;
  }
  return GlobalValues(key);
}

}  // namespace

// Any service other than kHatcher is named FOLIAN.
const char* FileServiceName(FileService service) {
  return service == FileService::kHatcher ? "HATCHER" : "FOLIAN";
}

const char* FileInfoPrefix(FileService service) {
  return service == FileService::kHatcher ? "Hatcher.FileInfo." : "Folian.FileInfo.";
}

// A variable set to the PointerText of one of these lists is left pointing at a freed list after
// this runs.
FileInfoLists::~FileInfoLists() {
  for (TvHandle h : lists_) listFree(h);
}

// The handle is kept for the destructor as well as returned.
TvHandle FileInfoLists::Make(const std::vector<std::string>& items) {
  TvHandle h = listCreate();
  for (const std::string& item : items) k::ListAddText(h, item);
  lists_.push_back(h);
  return h;
}

// Every table entry is set, empty ones included, so no value from an earlier fill survives.
void FillFileInfoFromConfig(FileService service, const ConfigBlock* block, FileInfoLists* lists) {
  bool hatch = service == FileService::kHatcher;
  const BlockVariable* begin = hatch ? std::begin(kHatcherVariables) : std::begin(kFolianVariables);
  const BlockVariable* end = hatch ? std::end(kHatcherVariables) : std::end(kFolianVariables);
  for (const BlockVariable* v = begin; v != end; ++v) {
    std::vector<std::string> values = KeyValues(block, v->name);
    if (v->kind == Kind::kList) {
      // For example, values {"a", "b"} become a two-item list whose PointerText is the variable's
      // value. For a text key, {"x", "y"} would set just "x".
      k::VarSet(v->name, values.empty() ? std::string() : PointerText(lists->Make(values)));
    } else {
      k::VarSet(v->name, values.empty() ? std::string() : values.front());
    }
  }
}

// With kHatcher the first name set is "Hatcher.FileInfo.Area". All eight names also appear in both
// service tables.
void SetFileFacts(FileService service, const FileFacts& facts) {
  std::string p(FileInfoPrefix(service));
  k::VarSet(p + "Area", facts.area);
  k::VarSet(p + "Sender.Name", facts.sender_name);
  k::VarSet(p + "Sender.Address", facts.sender_address);
  k::VarSet(p + "Receiver.Name", facts.receiver_name);
  k::VarSet(p + "Receiver.Address", facts.receiver_address);
  k::VarSet(p + "Subject", facts.subject);
  k::VarSet(p + "TempFilename", facts.temp_file);
  k::VarSet(p + "Filename", facts.file_name);
}

// A folder never made leaves path_ empty and nothing is removed. The error_code form keeps removal
// failures from throwing out of the destructor, and they are ignored.
FileTempFolder::~FileTempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The state folder's tmp is preferred; otherwise TMPDIR is used only when set and non-empty, else
// /tmp.
std::string FileTempFolder::Parent() {
  std::string state = StateDirectory();
  if (!state.empty()) return state + "/tmp";
  const char* env = getenv("TMPDIR");
  return std::string(env != nullptr && *env != '\0' ? env : "/tmp");
}

// A failure of create_directories is ignored here and shows up as mkdtemp failing. mkdtemp
// rewrites the XXXXXX in templ in place. path_ is set only on success.
bool FileTempFolder::Make() {
  std::error_code ec;
  std::string parent = Parent();
  fs::create_directories(parent, ec);
  std::string templ = parent + "/file-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return false;
  path_ = templ;
  return true;
}

}  // namespace tv::kernel
