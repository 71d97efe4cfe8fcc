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
#include <vector>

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
  kExpandTrim,  // expanded, then blanks at both ends removed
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
// and frees the set; when names overlap, the first one added wins. Every value is made one line
// (LineValue), because every expansion ends up in a line of some file.
TvHandle NewFileMacroSet(const FileBlock& block);

// `value` as one line of a text file: every control byte (below 0x20, and 0x7F) becomes a blank, as
// in the log. A subject or a sender's name comes from a message, and a CR or LF kept in it would
// start a line of the poster's own in a .tic, a FILES.BBS or a list.
std::string LineValue(std::string_view value);

// Adds a macro whose value is made one line (LineValue).
void AddLineMacro(TvHandle set, std::string_view name, std::string_view value);

// Makes the folder and answers whether it is there afterwards; an empty name never is.
bool EnsureDirectory(const std::string& dir);

// The identifiers that open and close a run, and the variable that gets its outcome.
struct RunMessages {
  const char* start;            // File name, area
  const char* done;             // none
  const char* result_variable;  // "<Prefix>.Run.Result": RunOutcomeWord of the run's outcome
};

// Names a placed file must not bear, compared case-insensitively: the names of the files the run
// itself writes beside it or into the archive (the list, the .inf, the FILE_ID.DIZ); and, for a
// hatch, any name ending in ".tic", which a tosser reading that folder would take for a .tic.
struct ReservedNames {
  std::vector<std::string> names;  // empty ones are ignored
  bool tic_files = false;
};

// One run on a block already read: logs run.start, refuses a file name that is not a plain file
// name (messages.bad_file_name) or that is reserved (messages.reserved_file_name, checked again
// after the archive steps changed the name), runs the four archive steps and then `own_steps`
// with the same operations, logs run.done in every case and sets run.result_variable.
// `repack_dir` ends with '/'.
void RunFileSteps(const RunMessages& run, const FileMessages& messages,
                  const std::string& repack_dir, const MacroSetBuilder& macros, FileBlock& block,
                  bool inf_into_archive, const ReservedNames& reserved,
                  const std::function<void(const FileOps&)>& own_steps);

}  // namespace tv::files

#endif  // TRELVANE_FILE_PLUGIN_H_
