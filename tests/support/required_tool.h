// Tests that need something of the machine (tmux, fiu-run, valgrind, wine, a
// loop device, root): outside CI a missing one skips the test and says why;
// under CI=true it fails the test, so that a CI run never passes by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zarn::testing {

inline bool runningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace zarn::testing

/// In a test body or SetUp: ends the test when `present` is false, as a skip
/// outside CI and as a failure under CI=true. `what` names what is missing.
#define ZARN_REQUIRE_TOOL(present, what)                                                           \
  do {                                                                                             \
    if (!(present)) {                                                                              \
      if (::zarn::testing::runningInCi())                                                          \
        GTEST_FAIL() << "missing under CI=true (scripts/install-deps must provide it): " << what; \
      GTEST_SKIP() << "missing: " << what;                                                         \
    }                                                                                              \
  } while (false)
