// The text writer: a posting's body as a plain text file, one CR LF line per body line.
#ifndef TRELVANE_POSTOR_TEXT_WRITER_H_
#define TRELVANE_POSTOR_TEXT_WRITER_H_

#include <string>

#include "postor/body_lines.h"

namespace tv::postor {

// Appends the lines to `path`, creating the file when it cannot be opened for appending. False
// with *error (errno) set when the file can be neither opened nor created, or a write fails; the
// lines written before a failing write stay in the file.
bool WriteTextFile(const std::string& path, const BodyLines& body, int* error);

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_TEXT_WRITER_H_
