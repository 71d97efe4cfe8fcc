// What folian and hatcher do alike around the shared file operations (file_ops.h): the fields of
// the file-info block both read, reading a block from a table of kernel variables, the file macros,
// and the frame of one run (start message, name check, the four archive steps, the plug-in's own
// steps, closing message). Each plug-in passes its own table, identifiers and steps.
#ifndef TRELVANE_FILE_PLUGIN_H_
#define TRELVANE_FILE_PLUGIN_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "trelvane/file_ops.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"

namespace tv::files {

// The fields of the file-info block both plug-ins read; each plug-in's block derives from it and
// adds its own. The lists belong to the kernel: the plug-in reads them and never frees them.
struct FileBlock {
  std::string area;
  std::string sender_name;
  std::string sender_address;
  std::string receiver_name;
  std::string receiver_address;
  std::string subject;
  std::string temp_file;  // absolute
  std::string file_name;  // trimmed; the archive steps change its extension
  std::string packer;     // upper-cased
  std::string repacker;   // upper-cased
  bool convert = false;
  std::string diz_name;
  TvHandle diz_lines = 0;
  bool diz = false;
  std::string inf_name;
  TvHandle inf_lines = 0;
  bool inf = false;
  bool list = false;
  std::string list_file_name;  // read only when `list`; kept from the last run otherwise
};

// What happens to a text field when it is read. The expanding ones use a fresh macro set that sees
// the fields read before.
enum class Treat {
  kAsIs,
  kTrim,
  kAbsolute,
  kExpand,
  kUpper,
  kFolder,          // absolute, trailing '/', expanded (an empty value stays empty)
  kTrimFolder,      // trimmed first, then as kFolder
  kWhenListWanted,  // as it stands, read only when the list file is wanted
};

// `value` as `treat` makes it (kWhenListWanted leaves it as it is).
std::string TreatText(Treat treat, std::string value, const MacroSetBuilder& macros);

template <class Block>
struct TextField {
  const char* variable;
  std::string Block::*member;
  Treat treat;
  std::string Block::*when_empty = nullptr;  // copied when the value is empty after `treat`
};
template <class Block>
struct ListField {
  const char* variable;
  TvHandle Block::*member;
};
template <class Block>
struct BoolField {
  const char* variable;
  bool Block::*member;
};
template <class Block>
using BlockField = std::variant<TextField<Block>, ListField<Block>, BoolField<Block>>;

// Reads the six fields every block begins with, as they stand: "<prefix>.FileInfo.Area",
// ".Sender.Name", ".Sender.Address", ".Receiver.Name", ".Receiver.Address", ".Subject".
void ReadBlockHead(std::string_view prefix, FileBlock& block);

// Reads the head (ReadBlockHead), then `fields` in table order into `block`; `macros` builds the
// set the expanding fields use.
template <class Block>
void ReadBlockFields(std::string_view prefix, std::span<const BlockField<Block>> fields,
                     Block& block, const MacroSetBuilder& macros) {
  ReadBlockHead(prefix, block);
  for (const BlockField<Block>& field : fields) {
    if (const auto* t = std::get_if<TextField<Block>>(&field)) {
      if (t->treat == Treat::kWhenListWanted && !block.list) continue;
      std::string value = TreatText(t->treat, k::VarGet(t->variable), macros);
      if (value.empty() && t->when_empty != nullptr) value = block.*t->when_empty;
      block.*t->member = std::move(value);
    } else if (const auto* l = std::get_if<ListField<Block>>(&field)) {
      block.*l->member = k::VarGetPtr(l->variable);
    } else if (const auto* b = std::get_if<BoolField<Block>>(&field)) {
      block.*b->member = k::VarGetBool(b->variable);
    }
  }
}

// A new USER macro set with the file macros of `block` as they stand now: @filename, @size (of the
// temporary file now), @echo, @8.3echo, @subject, @sender.*, @receiver.*. The caller adds its own
// and frees the set; when names overlap, the first one added wins.
TvHandle NewFileMacroSet(const FileBlock& block);

// Makes the folder and answers whether it is there afterwards; an empty name never is.
bool EnsureDirectory(const std::string& dir);

// The identifiers that open and close a run.
struct RunMessages {
  const char* start;  // File name, area
  const char* done;   // none
};

// One run on a block already read: logs run.start, refuses a file name that is not a plain file
// name (messages.bad_file_name), runs the four archive steps and then `own_steps` with the same
// operations, and logs run.done in every case. `repack_dir` ends with '/'.
void RunFileSteps(const RunMessages& run, const FileMessages& messages,
                  const std::string& repack_dir, const MacroSetBuilder& macros, FileBlock& block,
                  bool inf_into_archive, const std::function<void(const FileOps&)>& own_steps);

}  // namespace tv::files

#endif  // TRELVANE_FILE_PLUGIN_H_
