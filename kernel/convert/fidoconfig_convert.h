// `trelvane convert FIDOCONFIG`: a fidoconfig (hpt's and htick's configuration) turned into an
// equivalent trelvane configuration. Every line of the fidoconfig either becomes keys of ours or
// stays in the output as a comment at its place, saying why it was not carried over:
//
//   # not carried over (convert.keyword.unsupported, /etc/fido/config:40): carbonTo: ...
//   #   carbonTo Ivan Durak
//
// A comment "kept as a comment" marks a line that changes nothing for trelvane (a log level, the
// mailer's session password); "not carried over" marks one whose effect is lost. The identifier in
// the parentheses is what tools and tests look for. The output never holds what `check` would
// refuse: a value that cannot be written, a link of an area that is no Link, a Packer whose
// archiver has no Signature, a route through a word that is no address.
#ifndef TRELVANE_KERNEL_CONVERT_FIDOCONFIG_CONVERT_H_
#define TRELVANE_KERNEL_CONVERT_FIDOCONFIG_CONVERT_H_

#include <string>
#include <vector>

#include "kernel/convert/fidoconfig_reader.h"

namespace tv::kernel::convert {

struct ConvertResult {
  std::string text;          // the trelvane configuration, CP866 bytes as read
  std::vector<FcNote> lost;  // what could not be carried over, in reading order
  int kept_as_comments = 0;  // lines that change nothing here, kept as comments
  int files = 0, lines = 0;  // read
  int links = 0, areas = 0, file_echoes = 0, routes = 0, archivers = 0;  // written
};

// False, with *error, only when `path` itself cannot be read.
bool ConvertFidoconfig(const std::string& path, ConvertResult* out, std::string* error);

}  // namespace tv::kernel::convert

#endif  // TRELVANE_KERNEL_CONVERT_FIDOCONFIG_CONVERT_H_
