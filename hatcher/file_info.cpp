#include "hatcher/file_info.h"

#include "trelvane/path.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"

namespace tv::hatcher {

namespace {

using Text = files::TextField<FileInfo>;
using List = files::ListField<FileInfo>;
using Bool = files::BoolField<FileInfo>;
using files::Treat;

// The block after its six head fields, in the order it is read.
const files::BlockField<FileInfo> kFields[] = {
    Text{"Hatcher.FileInfo.TempFilename", &FileInfo::temp_file, Treat::kAbsolute},
    Text{"Hatcher.FileInfo.Filename", &FileInfo::file_name, Treat::kTrim},
    Text{"Hatcher.FileInfo.Packer", &FileInfo::packer, Treat::kUpper},
    Text{"Hatcher.FileInfo.Repacker", &FileInfo::repacker, Treat::kUpper},
    Bool{"Hatcher.FileInfo.Convert", &FileInfo::convert},
    Text{"Hatcher.FileInfo.File_Id.Diz.Name", &FileInfo::diz_name, Treat::kAsIs},
    List{"Hatcher.FileInfo.File_Id.Diz.Lines", &FileInfo::diz_lines},
    Bool{"Hatcher.FileInfo.File_Id.Diz", &FileInfo::diz},
    Text{"Hatcher.FileInfo.Inf.Name", &FileInfo::inf_name, Treat::kAsIs},
    List{"Hatcher.FileInfo.Inf.Lines", &FileInfo::inf_lines},
    Bool{"Hatcher.FileInfo.Inf", &FileInfo::inf},
    Text{"Hatcher.Fileecho", &FileInfo::file_echo, Treat::kAsIs},
    Text{"Hatcher.Fileecho.Tic.Name", &FileInfo::tic_name, Treat::kAsIs},
    Text{"Hatcher.Fileecho.Tic.Dir", &FileInfo::tic_dir, Treat::kFolder},
    List{"Hatcher.Fileecho.Tic.Lines", &FileInfo::tic_lines},
    Text{"Hatcher.Fileecho.Inbound", &FileInfo::inbound, Treat::kTrimFolder},
    Bool{"Hatcher.FileInfo.List", &FileInfo::list},
    Text{"Hatcher.FileInfo.List.FileName", &FileInfo::list_file_name, Treat::kWhenListWanted},
};

}  // namespace

TvHandle NewHatcherMacroSet(const FileInfo& info) {
  TvHandle set = files::NewFileMacroSet(info);
  // None of these names starts another name of the set, so adding them after the shared ones
  // changes no expansion; @inboundslash stays before @inbound, which it starts with.
  files::AddLineMacro(set, "@fileecho", info.file_echo);
  files::AddLineMacro(set, "@inboundslash", WithBackslash(info.inbound));
  files::AddLineMacro(set, "@inbound", WithoutBackslash(info.inbound));
  files::AddLineMacro(set, "@crc", HexLong(info.crc));
  return set;
}

void ReadFileInfo(FileInfo& info) {
  info.crc = 0;
  files::ReadBlockFields<FileInfo>("Hatcher", kFields, info,
                                   [&info] { return NewHatcherMacroSet(info); });
}

}  // namespace tv::hatcher
