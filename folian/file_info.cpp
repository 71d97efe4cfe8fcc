#include "folian/file_info.h"

#include <variant>

#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::folian {

namespace {

// What happens to a text field when it is read.
enum class Treat {
  kAsIs,
  kTrim,
  kAbsolute,
  kExpand,
  kExpandOrAreaDir,  // expanded; when empty after that, a copy of the area folder
  kUpper,
  kAbsoluteSlashExpand,  // when non-empty: absolute, trailing '/', expanded
  kWhenListWanted,       // read only when the list file is wanted
};

struct TextField {
  const char* variable;
  std::string FileInfo::*member;
  Treat treat;
};
struct ListField {
  const char* variable;
  TvHandle FileInfo::*member;
};
struct BoolField {
  const char* variable;
  bool FileInfo::*member;
};
using Field = std::variant<TextField, ListField, BoolField>;

// The block in the order it is read; the order matters because path values are expanded with the
// fields read before them.
const Field kFields[] = {
    TextField{"Folian.FileInfo.Area", &FileInfo::area, Treat::kAsIs},
    TextField{"Folian.FileInfo.Sender.Name", &FileInfo::sender_name, Treat::kAsIs},
    TextField{"Folian.FileInfo.Sender.Address", &FileInfo::sender_address, Treat::kAsIs},
    TextField{"Folian.FileInfo.Receiver.Name", &FileInfo::receiver_name, Treat::kAsIs},
    TextField{"Folian.FileInfo.Receiver.Address", &FileInfo::receiver_address, Treat::kAsIs},
    TextField{"Folian.FileInfo.Subject", &FileInfo::subject, Treat::kAsIs},
    ListField{"Folian.FileInfo.BBSLines", &FileInfo::bbs_lines},
    TextField{"Folian.FileInfo.TempFilename", &FileInfo::temp_file, Treat::kAbsolute},
    TextField{"Folian.FileInfo.Filename", &FileInfo::file_name, Treat::kTrim},
    TextField{"Folian.FileInfo.DirFilename", &FileInfo::area_dir, Treat::kExpand},
    TextField{"Folian.FileInfo.Folian", &FileInfo::list_name, Treat::kTrim},
    TextField{"Folian.FileInfo.DirFolian", &FileInfo::list_dir, Treat::kExpandOrAreaDir},
    TextField{"Folian.FileInfo.Packer", &FileInfo::packer, Treat::kUpper},
    TextField{"Folian.FileInfo.Repacker", &FileInfo::repacker, Treat::kUpper},
    BoolField{"Folian.FileInfo.Convert", &FileInfo::convert},
    BoolField{"Folian.FileInfo.PackInf", &FileInfo::pack_inf},
    TextField{"Folian.FileInfo.File_Id.Diz.Name", &FileInfo::diz_name, Treat::kAsIs},
    ListField{"Folian.FileInfo.File_Id.Diz.Lines", &FileInfo::diz_lines},
    BoolField{"Folian.FileInfo.File_Id.Diz", &FileInfo::diz},
    TextField{"Folian.FileInfo.Inf.Name", &FileInfo::inf_name, Treat::kAsIs},
    ListField{"Folian.FileInfo.Inf.Lines", &FileInfo::inf_lines},
    BoolField{"Folian.FileInfo.Inf", &FileInfo::inf},
    TextField{"Folian.FileInfo.Inf.Dir", &FileInfo::inf_dir, Treat::kAbsoluteSlashExpand},
    BoolField{"Folian.FileInfo.List", &FileInfo::list},
    TextField{"Folian.FileInfo.List.FileName", &FileInfo::list_file_name, Treat::kWhenListWanted},
    BoolField{"Folian.FileInfo.DirDesc", &FileInfo::dir_desc},
    TextField{"Folian.FileInfo.DirDesc.FileName", &FileInfo::dir_desc_name, Treat::kAsIs},
    ListField{"Folian.FileInfo.DirDesc.Lines", &FileInfo::dir_desc_lines},
};

std::string Expand(const FileInfo& info, std::string_view text) {
  TvHandle set = NewFileMacroSet(info);
  std::string expanded = user::UserMacrosExpand(set, text);
  user::UserMacrosFree(set);
  return expanded;
}

void ReadText(FileInfo& info, const TextField& f) {
  if (f.treat == Treat::kWhenListWanted && !info.list) return;
  std::string value = k::VarGet(f.variable);
  switch (f.treat) {
    case Treat::kAsIs:
    case Treat::kWhenListWanted:
      break;
    case Treat::kTrim:
      value = TrimBlanks(value);
      break;
    case Treat::kAbsolute:
      value = ExpandPath(value);
      break;
    case Treat::kExpand:
      value = Expand(info, value);
      break;
    case Treat::kExpandOrAreaDir:
      value = Expand(info, value);
      if (value.empty()) value = info.area_dir;
      break;
    case Treat::kUpper:
      value = UpperText(value);
      break;
    case Treat::kAbsoluteSlashExpand:
      if (!value.empty()) value = Expand(info, WithBackslash(ExpandPath(value)));
      break;
  }
  info.*f.member = std::move(value);
}

}  // namespace

TvHandle NewFileMacroSet(const FileInfo& info, const std::string* directory) {
  TvHandle set = user::UserMacrosNew();
  user::UserMacroAdd(set, "@filename", info.file_name);
  user::UserMacroAdd(set, "@size", std::to_string(files::FileSizeOf(info.temp_file)));
  user::UserMacroAdd(set, "@echo", info.area);
  user::UserMacroAdd(set, "@8.3echo", user::User83(info.area));
  user::UserMacroAdd(set, "@subject", info.subject);
  user::UserMacroAdd(set, "@sender.name", info.sender_name);
  user::UserMacroAdd(set, "@sender.address", info.sender_address);
  user::UserMacroAdd(set, "@receiver.name", info.receiver_name);
  user::UserMacroAdd(set, "@receiver.address", info.receiver_address);
  if (directory != nullptr) user::UserMacroAdd(set, "@directory", *directory);
  return set;
}

void ReadFileInfo(FileInfo& info) {
  for (const Field& field : kFields) {
    if (const auto* t = std::get_if<TextField>(&field)) {
      ReadText(info, *t);
    } else if (const auto* l = std::get_if<ListField>(&field)) {
      info.*l->member = k::VarGetPtr(l->variable);
    } else if (const auto* b = std::get_if<BoolField>(&field)) {
      info.*b->member = k::VarGetBool(b->variable);
    }
  }
}

}  // namespace tv::folian
