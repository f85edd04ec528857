/*
 * Drives a real Console over a recording display and checks which calls reach that display, in
 * what order, and when the wait for a tone ends. The fixture builds the console and keeps a raw
 * pointer to the display plus a share of its log. Tests then write, beep or restore and compare
 * the log's entries. Timing is checked twice: once against the real clock with the default wait,
 * otherwise through a passed-in wait that only records the moment it is given.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/mirror_display.h"

namespace zarn {
namespace {

using testing::MirrorDisplay;
using Clock = std::chrono::steady_clock;

struct ConsoleTest : ::testing::Test {
  /// A console on a mirror display; the mirror stays reachable through `mirror`.
  std::unique_ptr<Console> makeConsole(int width = 80, CursorPosition start = {}) {
    auto display = std::make_unique<MirrorDisplay>(width, start);
    mirror = display.get();
    // Shared, so the log can still be read after console.reset() has destroyed the display; the
    // raw pointer above is good only while the console lives.
    log = display->log;
    return std::make_unique<Console>(std::move(display));
  }

  MirrorDisplay* mirror = nullptr;
  std::shared_ptr<MirrorDisplay::Log> log;
};

TEST_F(ConsoleTest, ModelTakesWidthAndStartCursorFromTheDisplayAndReportsToIt) {
  auto console = makeConsole(40, {7, 12});
  EXPECT_EQ(mirror->placed.line, 7);
  EXPECT_EQ(mirror->placed.column, 12);
  console->setColour(15, 0);
  console->writeNumber(-32768);
  // The number's seven characters take the cursor from column 12 to 19.
  console->nextZone();  // past column 26 of 40: a line end
  console->writeText("messages set to received.");
  console->lineEnd();
  // Only the console's own lineEnd flushes; the line end inside nextZone moves the model without
  // one, hence a single flush.
  EXPECT_EQ(*log, (MirrorDisplay::Log{"cells 7,12 \"-32768 \" 0F", "cells 8,1 \"messages set to received.\" 0F",
                                      "flush"}));
  EXPECT_EQ(mirror->placed.line, 9);
  EXPECT_EQ(mirror->placed.column, 1);
  EXPECT_EQ(&console->display(), mirror);
}

TEST_F(ConsoleTest, BeepFlushesTheTextBeforeSounding) {
  auto console = makeConsole();
  console->writeText("abc");
  console->beep();
  EXPECT_EQ(*log, (MirrorDisplay::Log{"cells 1,1 \"abc\" 07", "flush", "beep"}));
}

TEST_F(ConsoleTest, WaitForBeepLastsUntilTheToneHasEnded) {
  auto console = makeConsole();
  const auto start = Clock::now();
  console->beep();
  console->waitForBeep();
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, Console::kBeepLength);
  // A wait for some other moment (a clock mixed up, a tone length in the
  // wrong unit) overshoots by far more than a loaded machine can stretch a
  // quarter of a second.
  EXPECT_LT(waited, Console::kBeepLength * 40);
}

TEST_F(ConsoleTest, AGivenWaitIsToldWhenTheLastToneEnds) {
  std::vector<Clock::time_point> asked;
  Console console(std::make_unique<MirrorDisplay>(), [&](Clock::time_point end) { asked.push_back(end); });
  console.waitForBeep();
  EXPECT_TRUE(asked.empty()) << "no beep, nothing to wait for";
  console.beep();
  // The two readings bracket the second beep, so an end reckoned from the first one would fall
  // before the lower bound.
  const auto before = Clock::now();
  console.beep();
  const auto after = Clock::now();
  console.waitForBeep();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_GE(asked[0], before + Console::kBeepLength);
  EXPECT_LE(asked[0], after + Console::kBeepLength);
}

TEST_F(ConsoleTest, WaitForBeepWithoutABeepWaitsForNothing) {
  std::vector<Clock::time_point> asked;
  Console console(std::make_unique<MirrorDisplay>(), [&](Clock::time_point end) { asked.push_back(end); });
  console.writeText("abc");
  console.lineEnd();
  console.waitForBeep();
  console.restore();
  console.waitForBeep();
  EXPECT_TRUE(asked.empty()) << "a run that did not beep asked to wait";
}

TEST_F(ConsoleTest, RestoreFlushesAndPlacesTheCursorOnlyOnce) {
  auto console = makeConsole(80, {3, 1});
  console->writeText("abc");
  console->restore();
  console->restore();
  console.reset();  // the destructor restores too, unless already done
  EXPECT_EQ(*log, (MirrorDisplay::Log{"cells 3,1 \"abc\" 07", "flush", "restore 3,4"}));
}

TEST_F(ConsoleTest, DestructorRestoresAtTheVisibleCursorWhileWrapPending) {
  auto console = makeConsole(80, {24, 75});
  // Six characters from column 75 end exactly in column 80, so the text fits without an early line
  // end and the scroll is put off.
  console->writeText("123456");
  ASSERT_EQ(log->size(), 1u) << "wrap pending: no scroll yet";
  console.reset();
  // Guards the index size() - 2 below.
  ASSERT_GE(log->size(), 2u);
  EXPECT_EQ((*log)[log->size() - 2], "flush");
  EXPECT_EQ(log->back(), "restore 24,80");
}

}  // namespace
}  // namespace zarn
