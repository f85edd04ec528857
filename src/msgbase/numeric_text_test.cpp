/*
 * Pins the number conversion with tables of items and exact results, first the two text forms and
 * their limits, then the rounding to 16 bits. Results are compared without a tolerance, which
 * works because the parser rounds a decimal text exactly, as the literals beside it are.
 */
#include "msgbase/numeric_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/run_error.h"

namespace zarn {
namespace {

struct ConversionCase {
  std::string item;
  double expected;
};

TEST(NumericTextTest, DecimalItemsReadAsFarAsTheFormFits) {
  // Reading stops at the first character that does not fit, so "1,5" is 1. Nothing is skipped in
  // front: " 4" is 0.
  const ConversionCase cases[] = {
      {"12abc", 12},      {"5.5.5", 5.5},    {"-7", -7},       {"+7", 7},          {"1E2", 100},
      {"1e2", 100},       {"1D2", 100},      {"2d-1", 0.2},    {"1E+2", 100},      {"5E", 0},
      {"5E+", 0},         {"5Ex", 0},        {"-", 0},         {"abc", 0},         {"", 0},
      {".5", 0.5},        {"5.", 5},         {"-1.5", -1.5},   {"0.1", 0.1},       {"32767.5", 32767.5},
      {"1 2", 1},         {"1\t4", 1},       {"\t4", 0},       {" 4", 0},          {"007", 7},
      {"1,5", 1},         {"--1", 0},        {"1.2E1x", 12},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(numericValue(c.item), c.expected) << c.item;
}

TEST(NumericTextTest, AmpersandFormsAreSixteenBitPatternsTakenAsSigned) {
  // "&18" is octal and stops at the 8, leaving 1. "&X1" has no base letter, so X is taken as the
  // first digit and gives 0.
  const ConversionCase cases[] = {
      {"&H1F", 31},     {"&h1f", 31},      {"&HFFFF", -1},   {"&H7FFF", 32767}, {"&H8000", -32768},
      {"&HFFFFF", 0},   {"&H", 0},         {"&HG", 0},       {"&H1G2", 1},      {"&O17", 15},
      {"&o17", 15},     {"&Q17", 15},      {"&17", 15},      {"&18", 1},        {"&9", 0},
      {"&", 0},         {"&B101", 5},      {"&b102", 2},     {"&O177777", -1},  {"&O200000", 0},
      {"&H0000000001", 1}, {"&X1", 0},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(numericValue(c.item), c.expected) << c.item;
}

TEST(NumericTextTest, MoreThanEighteenDigitsGiveZero) {
  // Leading zeros count, and a negative exponent does not make up for a digit too many.
  const ConversionCase cases[] = {
      {"123456789012345678", 123456789012345678.0},
      {"1234567890123456789", 0},
      {"123456789.012345678", 123456789.012345678},
      {"123456789.0123456789", 0},
      {"0000000000000000001", 0},
      {"1234567890123456789E-5", 0},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(numericValue(c.item), c.expected) << c.item;
}

TEST(NumericTextTest, ExponentLessDigitsAfterThePointMustStayWithin306) {
  // The written form decides, not the value: "10E-307" equals 1e-306 but has scale -307 and gives
  // 0, while "1.55E308" has scale 306 and is read.
  const ConversionCase cases[] = {
      {"1E306", 1e306},   {"1E307", 0},       {"1.5E307", 1.5e307}, {"1.55E308", 1.55e308},
      {"1E-306", 1e-306}, {"1E-307", 0},      {"0.1E-306", 0},      {"10E-307", 0},
      {"-2E306", -2e306}, {"1E99999999999", 0},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(numericValue(c.item), c.expected) << c.item;
}

TEST(NumericTextTest, ValuesBeyondTheDoubleRangeDoNotRoundIntoSixteenBits) {
  // The item passes both the digit and the scale limit, yet is near 1e324. It must arrive as
  // infinity, since a 0 would round without complaint.
  EXPECT_THROW(roundToInt16(numericValue("999999999999999999E306")), RunError);
}

TEST(NumericTextTest, RoundingGoesHalfwayToEven) {
  struct Case {
    double value;
    int expected;
  };
  // The negative halves matter most: -1.5 goes down to -2 but -0.5 goes up to 0, which adding a
  // half and cutting off would get wrong.
  const Case cases[] = {
      {2.5, 2},     {3.5, 4},          {-1.5, -2},        {0.5, 0},          {-0.5, 0},
      {1.5, 2},     {2.4999, 2},       {2.5001, 3},       {-2.5, -2},        {7, 7},
      {32767, 32767}, {32766.5, 32766}, {32767.4, 32767}, {-32768, -32768}, {-32768.5, -32768},
      {numericValue("2.5"), 2}, {numericValue("0.5"), 0}, {numericValue("-0"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(roundToInt16(c.value), c.expected) << c.value;
}

TEST(NumericTextTest, RoundingOutsideSixteenBitsIsAnError) {
  // 32767.5 lies halfway and its even neighbour is 32768, just outside. NaN needs the check for
  // finite values, because it compares false with both limits.
  const double cases[] = {
      32767.5, 40000, -32768.6, -32769, 1e306, std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
  };
  for (double value : cases) EXPECT_THROW(roundToInt16(value), RunError) << value;
}

}  // namespace
}  // namespace zarn
