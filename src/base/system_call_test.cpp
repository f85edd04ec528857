/*
 * Checks retried() with callables that fail on purpose and count their tries, so no real signal is
 * needed.
 */
#include "base/system_call.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace zarn {
namespace {

/// A call interrupted `interruptions` times, then done (result 7).
struct FlakyCall {
  int interruptions;
  int made = 0;
  long operator()() {
    ++made;
    if (made <= interruptions) {
      errno = EINTR;
      return -1;
    }
    return 7;
  }
};

TEST(RetriedTest, MakesTheCallAgainUntilNoSignalInterruptsIt) {
  FlakyCall call{3};
  // retried takes its callable by value; capturing by reference keeps the count in this object.
  EXPECT_EQ(retried([&] { return call(); }), 7);
  EXPECT_EQ(call.made, 4);
}

TEST(RetriedTest, AFailureOtherThanAnInterruptionIsNotRetried) {
  int made = 0;
  // An error_code result is judged by its own value, not by errno.
  const std::error_code result = retried([&] {
    ++made;
    return std::make_error_code(std::errc::permission_denied);
  });
  EXPECT_EQ(result, std::errc::permission_denied);
  EXPECT_EQ(made, 1);
}

TEST(RetriedTest, BetweenTriesAgainDecidesAndAnInterruptionItRefusesComesBack) {
  FlakyCall call{5};
  int asked = 0;
  // again() allows tries 2 and 3, then refuses at asked = 3, before a fourth.
  const long result = retried([&] { return call(); }, [&] { return ++asked < 3; });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(isInterrupted(result));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(call.made, 3);
}

}  // namespace
}  // namespace zarn
