// Test helper shared by the folian and hatcher tests: a shell command's output, for reading
// archives back with the archivers.
#ifndef TRELVANE_TESTS_FILE_PLUGINS_SUPPORT_H_
#define TRELVANE_TESTS_FILE_PLUGINS_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tv::test {

// Runs a shell command; its standard output, or "<exit N>" when it failed.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "<popen>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "<exit " + std::to_string(WEXITSTATUS(status)) + ">";
  return out;
}

}  // namespace tv::test

#endif  // TRELVANE_TESTS_FILE_PLUGINS_SUPPORT_H_
