/*
 * Builds the command line shown in the log banner. ParameterWords splits each argument into words,
 * JoinCommandLine appends those words to the program path under the 255-byte limit, and
 * ProgramPath finds that path.
 */
#include "launcher/command_line.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace tv::launcher {

namespace {

constexpr size_t kLineMax = 255;

bool SeparatesWords(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

void CutToLineMax(std::string* text) {
  if (text->size() > kLineMax) text->resize(kLineMax);
}

}  // namespace

std::vector<std::string> ParameterWords(std::string_view argument) {
  std::vector<std::string> words;
  std::string word;
  for (char c : argument) {
    if (c == '"') continue;
    if (SeparatesWords(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string JoinCommandLine(std::string_view program_path,
                            const std::vector<std::string>& arguments) {
  std::string line(program_path.substr(0, kLineMax));
  for (const std::string& argument : arguments) {
    for (const std::string& word : ParameterWords(argument)) {
      // A full line stops the join early: a path of exactly 255 bytes comes back alone, with no
      // blank added after it.
      if (line.size() >= kLineMax) return line;
      line += ' ';
      line += word;
      CutToLineMax(&line);
    }
  }
  return line;
}

std::string ProgramPath(const char* argv0) {
  char buf[PATH_MAX + 1];
  // readlink does not end its text with a NUL, so the string is built from the length n it
  // answers; reading at most PATH_MAX bytes leaves the last byte of buf unused.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  if (argv0 == nullptr) return "trelvane";
  if (realpath(argv0, buf) != nullptr) return buf;
  return argv0;
}

}  // namespace tv::launcher
