// The SERVICE entry of folian (files::FilePluginService): start-up with the repack folder,
// identity, and one run per code 0x2000. The plug-in's state (the repack folder and the last block)
// lives in the one service object owned here, made at start-up.
#include "folian/placement.h"
#include "trelvane/file_plugin_service.h"

namespace {

constexpr uint32_t kVersion = 0x00010300;
// The keys folian reads: its work folder and the file-info keys, which a file area (or the block
// of the name a command gives) sets for itself and the global keys set for all.
constexpr tv::PluginKey kKeys[] = {
    {"Global", "Folian.Repack.Directory", "folder", "",
     "work folder of the archive steps; default StateDir/repack/folian"},
    {"Global,Area,Block", "Folian.FileInfo.Area", "text", "", "set by the run: the area"},
    {"Global,Area,Block", "Folian.FileInfo.Sender.Name", "text", "", "the sender's name"},
    {"Global,Area,Block", "Folian.FileInfo.Sender.Address", "address", "", "the sender's address"},
    {"Global,Area,Block", "Folian.FileInfo.Receiver.Name", "text", "", "the receiver's name"},
    {"Global,Area,Block", "Folian.FileInfo.Receiver.Address", "address", "",
     "the receiver's address"},
    {"Global,Area,Block", "Folian.FileInfo.Subject", "text", "", "the description"},
    {"Global,Area,Block", "Folian.FileInfo.BBSLines", "text", "",
     "lines for the area's file list, repeated"},
    {"Global,Area,Block", "Folian.FileInfo.TempFilename", "text", "",
     "set by the run: the temporary copy"},
    {"Global,Area,Block", "Folian.FileInfo.Filename", "text", "",
     "set by the run: the file's name"},
    {"Global,Area,Block", "Folian.FileInfo.DirFilename", "text", "", "the area's folder"},
    {"Global,Area,Block", "Folian.FileInfo.Folian", "text", "",
     "name of the area's file list (FILES.BBS)"},
    {"Global,Area,Block", "Folian.FileInfo.DirFolian", "text", "",
     "folder of the file list; default the area's folder"},
    {"Global,Area,Block", "Folian.FileInfo.Packer", "archiver", "",
     "Archiver that packs plain files"},
    {"Global,Area,Block", "Folian.FileInfo.Repacker", "archiver", "",
     "Archiver that archives of other formats are converted to"},
    {"Global,Area,Block", "Folian.FileInfo.Convert", "bool", "",
     "convert archives to the Repacker's format"},
    {"Global,Area,Block", "Folian.FileInfo.PackInf", "bool", "",
     "put the .inf description into the archive"},
    {"Global,Area,Block", "Folian.FileInfo.File_Id.Diz.Name", "text", "",
     "name of the description inside the archive"},
    {"Global,Area,Block", "Folian.FileInfo.File_Id.Diz.Lines", "text", "",
     "lines of that description, repeated"},
    {"Global,Area,Block", "Folian.FileInfo.File_Id.Diz", "bool", "",
     "put a description into the archive"},
    {"Global,Area,Block", "Folian.FileInfo.Inf.Name", "text", "", "name of the .inf description"},
    {"Global,Area,Block", "Folian.FileInfo.Inf.Lines", "text", "",
     "lines of the .inf description, repeated"},
    {"Global,Area,Block", "Folian.FileInfo.Inf", "bool", "", "write a .inf description"},
    {"Global,Area,Block", "Folian.FileInfo.Inf.Dir", "text", "", "folder of the .inf descriptions"},
    {"Global,Area,Block", "Folian.FileInfo.List", "bool", "",
     "add the file to a list of placed files"},
    {"Global,Area,Block", "Folian.FileInfo.List.FileName", "text", "", "that list's file"},
    {"Global,Area,Block", "Folian.FileInfo.DirDesc", "bool", "",
     "describe the area folder in a file"},
    {"Global,Area,Block", "Folian.FileInfo.DirDesc.FileName", "text", "", "that file"},
    {"Global,Area,Block", "Folian.FileInfo.DirDesc.Lines", "text", "", "its lines, repeated"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr tv::PluginIdentity kIdentity{"FOLIAN", "FOLIAN", kVersion, tv::files::kFilePluginRequires,
                                       kKeys};

// Every run overwrites the block before use.
tv::files::FilePluginService<tv::folian::FileInfo> g_service(kIdentity, "Folian",
                                                             tv::folian::RunFile);

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t data) {
  return g_service.Answer(code, data);
}
