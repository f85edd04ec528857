/*
 * Reads the wrapper command and its timeout factor from the environment at each call, so a change
 * to the variables takes effect at once.
 */
#include "support/test_wrapper.h"

#include <cstdlib>
#include <sstream>

namespace zarn::testing {

std::vector<std::string> underTestWrapper(const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped;
  if (const char* wrapper = std::getenv("ZARN_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    std::string word;
    while (words >> word) wrapped.push_back(word);
  }
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool testWrapperSet() { return underTestWrapper({}).size() > 0; }

std::chrono::seconds allowForWrapper(std::chrono::seconds timeout) {
  if (!testWrapperSet()) return timeout;
  const char* factor = std::getenv("ZARN_TEST_TIMEOUT_FACTOR");
  // A factor that is zero, negative or no number counts as 10: 60 s becomes 600 s.
  return timeout * (factor != nullptr && std::atoi(factor) > 0 ? std::atoi(factor) : 10);
}

}  // namespace zarn::testing
