/*
 * Checks numberText's exact output for both signs, zero and the most negative long.
 */
#include "base/printed_number.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zarn {
namespace {

TEST(PrintedNumberTest, IsSignDigitsAndOneBlank) {
  const struct {
    long value;
    // Computed for the minimum, because long's width varies by platform.
    std::string text;
  } cases[] = {
      {5, " 5 "},
      {-12, "-12 "},
      {0, " 0 "},
      {32767, " 32767 "},
      {-32768, "-32768 "},
      {40000, " 40000 "},
      {std::numeric_limits<long>::min(), "-" + std::to_string(std::numeric_limits<long>::min()).substr(1) + " "},
  };
  // A mismatch doesn't end the loop; the streamed value identifies the case.
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace zarn
