#include "hatcher/file_info.h"

#include <variant>

#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/path.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::hatcher {

namespace {

enum class Treat {
  kAsIs,
  kTrim,
  kAbsolute,
  kUpper,
  kAbsoluteSlashExpand,      // absolute, trailing '/', expanded (an empty value stays empty)
  kTrimAbsoluteSlashExpand,  // trimmed first, then as above
  kWhenListWanted,           // read only when the list file is wanted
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

const Field kFields[] = {
    TextField{"Hatcher.FileInfo.Area", &FileInfo::area, Treat::kAsIs},
    TextField{"Hatcher.FileInfo.Sender.Name", &FileInfo::sender_name, Treat::kAsIs},
    TextField{"Hatcher.FileInfo.Sender.Address", &FileInfo::sender_address, Treat::kAsIs},
    TextField{"Hatcher.FileInfo.Receiver.Name", &FileInfo::receiver_name, Treat::kAsIs},
    TextField{"Hatcher.FileInfo.Receiver.Address", &FileInfo::receiver_address, Treat::kAsIs},
    TextField{"Hatcher.FileInfo.Subject", &FileInfo::subject, Treat::kAsIs},
    TextField{"Hatcher.FileInfo.TempFilename", &FileInfo::temp_file, Treat::kAbsolute},
    TextField{"Hatcher.FileInfo.Filename", &FileInfo::file_name, Treat::kTrim},
    TextField{"Hatcher.FileInfo.Packer", &FileInfo::packer, Treat::kUpper},
    TextField{"Hatcher.FileInfo.Repacker", &FileInfo::repacker, Treat::kUpper},
    BoolField{"Hatcher.FileInfo.Convert", &FileInfo::convert},
    TextField{"Hatcher.FileInfo.File_Id.Diz.Name", &FileInfo::diz_name, Treat::kAsIs},
    ListField{"Hatcher.FileInfo.File_Id.Diz.Lines", &FileInfo::diz_lines},
    BoolField{"Hatcher.FileInfo.File_Id.Diz", &FileInfo::diz},
    TextField{"Hatcher.FileInfo.Inf.Name", &FileInfo::inf_name, Treat::kAsIs},
    ListField{"Hatcher.FileInfo.Inf.Lines", &FileInfo::inf_lines},
    BoolField{"Hatcher.FileInfo.Inf", &FileInfo::inf},
    TextField{"Hatcher.Fileecho", &FileInfo::file_echo, Treat::kAsIs},
    TextField{"Hatcher.Fileecho.Tic.Name", &FileInfo::tic_name, Treat::kAsIs},
    TextField{"Hatcher.Fileecho.Tic.Dir", &FileInfo::tic_dir, Treat::kAbsoluteSlashExpand},
    ListField{"Hatcher.Fileecho.Tic.Lines", &FileInfo::tic_lines},
    TextField{"Hatcher.Fileecho.Inbound", &FileInfo::inbound, Treat::kTrimAbsoluteSlashExpand},
    BoolField{"Hatcher.FileInfo.List", &FileInfo::list},
    TextField{"Hatcher.FileInfo.List.FileName", &FileInfo::list_file_name, Treat::kWhenListWanted},
};

std::string Expand(const FileInfo& info, std::string_view text) {
  TvHandle set = NewHatcherMacroSet(info);
  std::string expanded = user::UserMacrosExpand(set, text);
  user::UserMacrosFree(set);
  return expanded;
}

// An unset folder stays unset: made absolute it would name the current folder, and the step
// would write there.
std::string AbsoluteFolder(const FileInfo& info, const std::string& value) {
  if (value.empty()) return value;
  return Expand(info, WithBackslash(ExpandPath(value)));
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
    case Treat::kUpper:
      value = UpperText(value);
      break;
    case Treat::kAbsoluteSlashExpand:
      value = AbsoluteFolder(info, value);
      break;
    case Treat::kTrimAbsoluteSlashExpand:
      value = AbsoluteFolder(info, TrimBlanks(value));
      break;
  }
  info.*f.member = std::move(value);
}

}  // namespace

TvHandle NewHatcherMacroSet(const FileInfo& info) {
  TvHandle set = user::UserMacrosNew();
  user::UserMacroAdd(set, "@filename", info.file_name);
  user::UserMacroAdd(set, "@size", std::to_string(files::FileSizeOf(info.temp_file)));
  user::UserMacroAdd(set, "@echo", info.area);
  user::UserMacroAdd(set, "@8.3echo", user::User83(info.area));
  user::UserMacroAdd(set, "@fileecho", info.file_echo);
  user::UserMacroAdd(set, "@inboundslash", WithBackslash(info.inbound));
  user::UserMacroAdd(set, "@inbound", WithoutBackslash(info.inbound));
  user::UserMacroAdd(set, "@subject", info.subject);
  user::UserMacroAdd(set, "@sender.name", info.sender_name);
  user::UserMacroAdd(set, "@sender.address", info.sender_address);
  user::UserMacroAdd(set, "@receiver.name", info.receiver_name);
  user::UserMacroAdd(set, "@receiver.address", info.receiver_address);
  user::UserMacroAdd(set, "@crc", HexLong(info.crc));
  return set;
}

void ReadFileInfo(FileInfo& info) {
  info.crc = 0;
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

}  // namespace tv::hatcher
