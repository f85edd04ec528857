// ZARN_TEST_WRAPPER: a command (valgrind, say) that the test harnesses put in
// front of the program under test, and the longer time limits it needs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zarn::testing {

/// `argv` behind the command in ZARN_TEST_WRAPPER, split on blanks, so that
/// the end-to-end and reliability suites can run the program under test under
/// valgrind; `argv` alone when the variable is unset or blank.
std::vector<std::string> underTestWrapper(const std::vector<std::string>& argv);
bool testWrapperSet();

/// A run's timeout, times ZARN_TEST_TIMEOUT_FACTOR (10 when unset) under a
/// wrapper, which may be that much slower; unchanged without one.
std::chrono::seconds allowForWrapper(std::chrono::seconds timeout);

}  // namespace zarn::testing
