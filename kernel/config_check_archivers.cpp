/*
 * Finds Archiver blocks with no non-blank Signature and grades them. It gives an error when some
 * Link's Packer names the archiver (trimmed, case-folded), a warning when the archiver has an
 * ExtractAll key, and no finding otherwise. Each finding points at the Archiver line's value and
 * carries the file, line and archiver name, plus the link's name for errors.
 */
#include "kernel/config_check_archivers.h"

#include <string>

#include "kernel/config.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

namespace {

bool HasSignature(const ConfigBlock& archiver) {
  // A Signature of only blanks counts as absent; among repeated Signature keys, one non-blank
  // value is enough.
  for (const std::string& value : BlockValues(archiver, "Signature"))
    if (!TrimText(value).empty()) return true;
  return false;
}

// The first Link whose Packer names `archiver`; nullptr when none does.
const ConfigBlock* LinkPackingWith(const ConfigBlock& archiver) {
  for (const ConfigBlock* link : BlocksOfKind("Link"))
    if (SameFolded(TrimText(BlockValue(*link, "Packer").value_or("")), TrimText(archiver.name)))
      return link;
  return nullptr;
}

}  // namespace

std::vector<ConfigFinding> CheckArchiverSignatures() {
  std::vector<ConfigFinding> findings;
  for (const ConfigBlock* archiver : BlocksOfKind("Archiver")) {
    if (HasSignature(*archiver)) continue;
    ConfigFinding f;
    f.spot = archiver->spot;
    f.column = archiver->spot.value_column;
    f.args = {archiver->spot.file, std::to_string(archiver->spot.line), TrimText(archiver->name)};
    if (const ConfigBlock* link = LinkPackingWith(*archiver)) {
      f.error = true;
      f.id = "config.archiver.no.signature.packer";
      f.args.push_back(TrimText(link->name));
    } else if (BlockValue(*archiver, "ExtractAll").has_value()) {
      f.error = false;
      f.id = "config.archiver.no.signature";
    } else {
      continue;
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

}  // namespace tv::kernel
