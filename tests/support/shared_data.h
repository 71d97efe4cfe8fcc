// The real FidoNet files beside the source tree (TV_SHARED_DATA), which some tests read.
#ifndef TRELVANE_TESTS_SUPPORT_SHARED_DATA_H_
#define TRELVANE_TESTS_SUPPORT_SHARED_DATA_H_

#include <gtest/gtest.h>

namespace tv::test {

// Whether the folder is there.
bool HaveSharedData();

}  // namespace tv::test

// Skips the current test, naming the folder, when the files are absent: a test that read nothing
// would otherwise fail for the wrong reason, or pass without testing anything.
#define TV_NEED_SHARED_DATA() \
  if (!::tv::test::HaveSharedData()) GTEST_SKIP() << "no shared data at " << TV_SHARED_DATA

#endif  // TRELVANE_TESTS_SUPPORT_SHARED_DATA_H_
