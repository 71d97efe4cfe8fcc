/*
 * Holds the command table and the lookups over it. Commands builds the list once, and FindCommand
 * returns pointers into it after first turning an alias such as toss into its command name; every
 * name comparison ignores case. ForeignCommandHint gives a hint for words of other tossers listed
 * in kForeign, and SuggestCommand picks the closest command name within two edits, counting a
 * typed prefix as one edit.
 */
#include "kernel/commands/command_table.h"

#include <algorithm>

#include "kernel/kernel_text.h"

namespace tv::kernel {

const std::vector<CommandInfo>& Commands() {
  // A function-local static is built once, on the first call, so the pointers FindCommand and
  // SuggestCommand hand out stay valid for the rest of the program.
  static const std::vector<CommandInfo> commands = {
      {"scan", CmdScan, "[AREA...]",
       "run the rules over new messages of all (or the named) areas (hpt's scan is export)", true},
      {"import", CmdImport, "[PKT...]",
       "toss packets, bundles and .tic files of the inbounds and pass mail on (also: toss)", true},
      {"export", CmdExport, "[AREA...]",
       "send what readers wrote into the bases to the links (all or the named areas)", true},
      {"post", CmdPost, "FILE|-", "post one message described by a file or standard input", true,
       "POSTOR"},
      {"place", CmdPlace, "FILE AREA [DESCRIPTION...]", "place a file into a file area", true,
       "FOLIAN"},
      {"hatch", CmdHatch, "FILE FILEECHO [DESCRIPTION...]", "hatch a file into a file echo", true,
       "HATCHER"},
      {"filter", CmdFilter, "AREA FILE", "try the rules on one message", true},
      {"purge", CmdPurge, "[AREA...]",
       "remove messages past their area's Purge.Days and Purge.Max (all or the named areas)", true},
      {"pack", CmdPack, "[AREA...]",
       "give back the room of removed messages: JAM keeps numbers, *.MSG renumbered 1..N (hpt's "
       "pack is import)",
       true},
      {"link", CmdLink, "[--full] [AREA...]",
       "link replies into threads by MSGID and REPLY (new messages; --full: all)", true},
      {"stats", CmdStats, "[DAYS] [--json]",
       "messages in and out, duplicates, bad, bytes per area and link: today and the last DAYS",
       true},
      {"tree", CmdTree, "", "draw the path trees", true},
      {"outbound", CmdOutbound, "", "show what waits in the outbound for each link", true},
      {"links", CmdLinks, "", "show the areas and their links, and who set them", true},
      {"plugins", CmdPlugins, "", "show the loaded plug-ins", true},
      {"check", CmdCheck, "", "check the whole configuration (exit 0, or 78 on errors)", true,
       nullptr, CommandRun::kPluginsAsked},
      {"config", CmdConfig, "[KEY]", "print the effective configuration, or one key's values", true,
       nullptr, CommandRun::kConfigOnly},
      {"complete", CmdComplete, "WHAT", "names for the shell completion", true, nullptr,
       CommandRun::kConfigOnly, true},
      {"convert", CmdConvert, "FIDOCONFIG",
       "print a fidoconfig (hpt, htick) as a trelvane configuration (exit 65: not all of it)",
       false},
      {"help", CmdHelp, "", "show this help", false},
      {"version", CmdVersion, "", "show the version", false},
  };
  return commands;
}

namespace {

// Other names of a command: the words users of other tossers type.
constexpr struct {
  const char* name;
  const char* command;
} kAliases[] = {
    {"toss", "import"},  // hpt's and crashmail's word
};

// Commands of hpt that trelvane has under another name; an unknown command of such a name gets a
// hint saying what it is called here (hpt's `scan` is trelvane's `export`, but `scan` is a
// command of trelvane's own: its line in `help` says so, as does `pack`'s: hpt packs netmail
// into the outbound, which import does here).
constexpr struct {
  const char* name;
  const char* ours;
  const char* why;
} kForeign[] = {
    {"afix", "import", "hpt's afix (AreaFix requests in the netmail area) is done by import"},
};

}  // namespace

const CommandInfo* FindCommand(std::string_view name) {
  for (const auto& a : kAliases)
    if (SameFolded(a.name, name)) name = a.command;
  for (const CommandInfo& c : Commands())
    if (SameFolded(c.name, name)) return &c;
  return nullptr;
}

std::string ForeignCommandHint(std::string_view name) {
  for (const auto& f : kForeign)
    if (SameFolded(f.name, name)) return std::string(f.why) + "; did you mean " + f.ours + "?";
  return std::string();
}

namespace {
// Edit distance kept in one row: diag keeps the previous row's value at j-1, and letters are
// compared after UpCase866, so "SCAN" and "scan" are 0 apart and "scna" and "scan" are 2 apart.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost =
          UpCase866(static_cast<uint8_t>(a[i - 1])) == UpCase866(static_cast<uint8_t>(b[j - 1]))
              ? 0
              : 1;
      // The three choices are deleting from a, inserting into a, or keeping/substituting the
      // character.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}
}  // namespace

std::string SuggestCommand(std::string_view name) {
  // Longer words get no suggestion, which bounds the work of EditDistance over the whole table.
  if (name.size() > 64) return std::string();
  const CommandInfo* best = nullptr;
  // The comparison below is strict, so on a tie the command earlier in the table is kept.
  size_t best_distance = 3;  // more than two edits away is no longer a typo
  for (const CommandInfo& c : Commands()) {
    size_t d = EditDistance(name, c.name);
    std::string_view cn(c.name);
    // A typed prefix of at least two letters counts as one edit: "li" is 2 edits from "link", but
    // becomes 1, and "link" beats "links" by coming first.
    if (name.size() >= 2 && cn.size() > name.size() && SameFolded(cn.substr(0, name.size()), name))
      d = std::min<size_t>(d, 1);
    if (d < best_distance) {
      best_distance = d;
      best = &c;
    }
  }
  // Hidden commands such as complete are searched too, so they can be suggested.
  return best == nullptr ? std::string() : best->name;
}

std::string UsageLine() {
  return "usage: trelvane [-c FILE] [-q] [-m] COMMAND [ARGS]";
}

}  // namespace tv::kernel
