// Test helpers shared by the folian and hatcher tests: the SERVICE codes a file plug-in answers
// without the kernel, and a shell command's output for reading archives back with the archivers.
#ifndef TRELVANE_TESTS_FILE_PLUGINS_SUPPORT_H_
#define TRELVANE_TESTS_FILE_PLUGINS_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "trelvane/kernel_api.h"

namespace tv::test {

// Checks the codes a file plug-in's `service` answers without touching the kernel; `version` is
// the plug-in's own.
inline void ExpectCodesThatNeedNoKernel(int32_t (*service)(uint32_t, uintptr_t), int32_t version) {
  struct Case {
    uint32_t code;
    int32_t want;
  } cases[] = {
      {0, -1},
      {kSvcDone, -1},
      {7, -1},
      {kSvcMessage256, -1},
      {0x1003, -1},
      {kSvcMessage257, 1},
      {kSvcVersion, version},
      {kSvcSystemVersion, 0x000E0200},
  };
  for (const Case& c : cases) EXPECT_EQ(service(c.code, 0), c.want) << "code " << c.code;
}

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
