// Checks a loaded configuration against the key schema: unknown keys (with the nearest known key
// as a suggestion), values of the wrong type, folders that are missing or cannot be written,
// areas without a base, blocks named but not defined, links without a password. `trelvane check`
// reports every finding; the other commands log the unknown keys only.
#ifndef TRELVANE_KERNEL_CONFIG_CHECK_H_
#define TRELVANE_KERNEL_CONFIG_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "kernel/config.h"
#include "kernel/config_schema.h"

namespace tv::kernel {

struct ConfigFinding {
  bool error = true;              // false: a warning, which does not fail `check`
  std::string id;                 // the log identifier
  std::vector<std::string> args;  // its arguments; the first two are always file and line
  ConfigSpot spot;                // where it was written; line 0 when nowhere in particular
  int column = -1;                // the byte of spot.source to point at; -1: none

  // The line and a caret under `column` ("" without a line): what the parser shows for a syntax
  // error, without its first line (the log line says what is wrong).
  std::string Caret() const;
};

// The key of `candidates` nearest to `key` (case-insensitive edit distance, a swap of two
// neighbours counting as one edit) when it is close enough to be a typo of it; "" otherwise.
std::string NearestKey(std::string_view key, const std::vector<KeyEntry>& candidates);

// Keys no table knows, in file order. Keys whose first word names a plug-in that did not tell its
// keys (schema.unanswered) are left alone.
std::vector<ConfigFinding> FindUnknownKeys(const KeySchema& schema);
// Everything: unknown keys, values, paths, areas, named blocks, links.
std::vector<ConfigFinding> CheckConfiguration(const KeySchema& schema);

// Writes the unknown keys to the log once (every command but `check` does this after loading
// the plug-ins); never fails the run.
void LogUnknownKeys(const KeySchema& schema);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_CONFIG_CHECK_H_
