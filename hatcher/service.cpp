// The SERVICE entry of hatcher (files::FilePluginService): start-up with the repack folder,
// identity, and one hatch per code 0x2000. The plug-in's state (the repack folder and the last
// block, whose Inbound the next run's expansions still see) lives in the one service object owned
// here, made at start-up.
#include "hatcher/hatch.h"
#include "trelvane/file_plugin_service.h"

namespace {

constexpr uint32_t kVersion = 0x00010300;
// The keys hatcher reads: its work folder and the file-info keys, which a file area (or the block
// of the name a command gives) sets for itself and the global keys set for all.
constexpr tv::PluginKey kKeys[] = {
    {"Global", "Hatcher.Repack.Directory", "folder", "",
     "work folder of the archive steps; default StateDir/repack/hatcher"},
    {"Global,Area,Block", "Hatcher.FileInfo.Area", "text", "", "set by the run: the area"},
    {"Global,Area,Block", "Hatcher.FileInfo.Sender.Name", "text", "", "the sender's name"},
    {"Global,Area,Block", "Hatcher.FileInfo.Sender.Address", "address", "", "the sender's address"},
    {"Global,Area,Block", "Hatcher.FileInfo.Receiver.Name", "text", "", "the receiver's name"},
    {"Global,Area,Block", "Hatcher.FileInfo.Receiver.Address", "address", "",
     "the receiver's address"},
    {"Global,Area,Block", "Hatcher.FileInfo.Subject", "text", "", "the description"},
    {"Global,Area,Block", "Hatcher.FileInfo.TempFilename", "text", "",
     "set by the run: the temporary copy"},
    {"Global,Area,Block", "Hatcher.FileInfo.Filename", "text", "",
     "set by the run: the file's name"},
    {"Global,Area,Block", "Hatcher.FileInfo.Packer", "archiver", "",
     "Archiver that packs plain files"},
    {"Global,Area,Block", "Hatcher.FileInfo.Repacker", "archiver", "",
     "Archiver that archives of other formats are converted to"},
    {"Global,Area,Block", "Hatcher.FileInfo.Convert", "bool", "",
     "convert archives to the Repacker's format"},
    {"Global,Area,Block", "Hatcher.FileInfo.File_Id.Diz.Name", "text", "",
     "name of the description inside the archive"},
    {"Global,Area,Block", "Hatcher.FileInfo.File_Id.Diz.Lines", "text", "",
     "lines of that description, repeated"},
    {"Global,Area,Block", "Hatcher.FileInfo.File_Id.Diz", "bool", "",
     "put a description into the archive"},
    {"Global,Area,Block", "Hatcher.FileInfo.Inf.Name", "text", "", "name of the .inf description"},
    {"Global,Area,Block", "Hatcher.FileInfo.Inf.Lines", "text", "",
     "lines of the .inf description, repeated"},
    {"Global,Area,Block", "Hatcher.FileInfo.Inf", "bool", "", "write a .inf description"},
    {"Global,Area,Block", "Hatcher.FileInfo.List", "bool", "",
     "add the file to a list of placed files"},
    {"Global,Area,Block", "Hatcher.FileInfo.List.FileName", "text", "", "that list's file"},
    {"Global,Area,Block", "Hatcher.Fileecho", "text", "", "the file echo"},
    {"Global,Area,Block", "Hatcher.Fileecho.Tic.Name", "text", "",
     "name of the .tic; each ? a hex digit"},
    {"Global,Area,Block", "Hatcher.Fileecho.Tic.Dir", "text", "", "folder the .tic is written to"},
    {"Global,Area,Block", "Hatcher.Fileecho.Tic.Lines", "text", "", "lines of the .tic, repeated"},
    {"Global,Area,Block", "Hatcher.Fileecho.Inbound", "text", "",
     "folder the hatched file goes to"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr tv::PluginIdentity kIdentity{"HATCHER", "HATCHER", kVersion,
                                       tv::files::kFilePluginRequires, kKeys};

tv::files::FilePluginService<tv::hatcher::FileInfo> g_service(kIdentity, "Hatcher",
                                                              tv::hatcher::RunHatch);

}  // namespace

TV_PLUGIN_EXPORT int32_t SERVICE(uint32_t code, uintptr_t data) {
  return g_service.Answer(code, data);
}
