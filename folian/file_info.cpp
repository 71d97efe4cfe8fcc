#include "folian/file_info.h"

#include "trelvane/user_client.h"

namespace tv::folian {

namespace {

using Text = files::TextField<FileInfo>;
using List = files::ListField<FileInfo>;
using Bool = files::BoolField<FileInfo>;
using files::Treat;

// The block after its six head fields, in the order it is read; the order matters because path
// values are expanded with the fields read before them.
const files::BlockField<FileInfo> kFields[] = {
    List{"Folian.FileInfo.BBSLines", &FileInfo::bbs_lines},
    Text{"Folian.FileInfo.TempFilename", &FileInfo::temp_file, Treat::kAbsolute},
    Text{"Folian.FileInfo.Filename", &FileInfo::file_name, Treat::kTrim},
    // Trimmed here already (step 7 would trim it too): the list folder below may be a copy of it.
    Text{"Folian.FileInfo.DirFilename", &FileInfo::area_dir, Treat::kExpandTrim},
    Text{"Folian.FileInfo.Folian", &FileInfo::list_name, Treat::kTrim},
    // When empty after expansion, the list goes into the area folder.
    Text{"Folian.FileInfo.DirFolian", &FileInfo::list_dir, Treat::kExpand, &FileInfo::area_dir},
    Text{"Folian.FileInfo.Packer", &FileInfo::packer, Treat::kUpper},
    Text{"Folian.FileInfo.Repacker", &FileInfo::repacker, Treat::kUpper},
    Bool{"Folian.FileInfo.Convert", &FileInfo::convert},
    Bool{"Folian.FileInfo.PackInf", &FileInfo::pack_inf},
    Text{"Folian.FileInfo.File_Id.Diz.Name", &FileInfo::diz_name, Treat::kAsIs},
    List{"Folian.FileInfo.File_Id.Diz.Lines", &FileInfo::diz_lines},
    Bool{"Folian.FileInfo.File_Id.Diz", &FileInfo::diz},
    Text{"Folian.FileInfo.Inf.Name", &FileInfo::inf_name, Treat::kAsIs},
    List{"Folian.FileInfo.Inf.Lines", &FileInfo::inf_lines},
    Bool{"Folian.FileInfo.Inf", &FileInfo::inf},
    Text{"Folian.FileInfo.Inf.Dir", &FileInfo::inf_dir, Treat::kFolder},
    Bool{"Folian.FileInfo.List", &FileInfo::list},
    Text{"Folian.FileInfo.List.FileName", &FileInfo::list_file_name, Treat::kWhenListWanted},
    Bool{"Folian.FileInfo.DirDesc", &FileInfo::dir_desc},
    Text{"Folian.FileInfo.DirDesc.FileName", &FileInfo::dir_desc_name, Treat::kAsIs},
    List{"Folian.FileInfo.DirDesc.Lines", &FileInfo::dir_desc_lines},
};

}  // namespace

TvHandle NewFileMacroSet(const FileInfo& info, const std::string* directory) {
  TvHandle set = files::NewFileMacroSet(info);
  if (directory != nullptr) files::AddLineMacro(set, "@directory", *directory);
  return set;
}

void ReadFileInfo(FileInfo& info) {
  files::ReadBlockFields<FileInfo>("Folian", kFields, info,
                                   [&info] { return NewFileMacroSet(info); });
}

}  // namespace tv::folian
