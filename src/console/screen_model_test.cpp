/*
 * Drives a ScreenModel through its public calls and compares what reached a mirror display with
 * the expected print rules. Three things are checked: the cells the mirror holds, the cursor last
 * reported to it, and its log of cell writes, scrolls and clears. Cursor moves do not enter the
 * log, so a line end that does not scroll leaves it unchanged. Tests build their own model and
 * mirror, so they share no state and can run in any order.
 */
#include "console/screen_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/run_error.h"
#include "support/mirror_display.h"
#include "support/random_output.h"

namespace zarn {
namespace {

using testing::MirrorDisplay;

/// A model drawn on a mirror: the mirror's cells are what the model showed,
/// its cursor the one the model reported last (line 24, column W while wrap
/// is pending).
struct Shown {
  explicit Shown(int width, CursorPosition start) : mirror(width), model(width, start, mirror) {}

  // Reads along one line without wrapping, so column + length - 1 must stay within the width. The
  // cast to char lets stored bytes compare with ordinary string literals.
  std::string textAt(int line, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c) text.push_back(static_cast<char>(mirror.cell(line, c).character));
    return text;
  }
  std::uint8_t attributeAt(int line, int column) const { return mirror.cell(line, column).attribute; }
  void expectCursor(int line, int column) const {
    EXPECT_EQ(mirror.placed.line, line);
    EXPECT_EQ(mirror.placed.column, column);
  }

  // Must be declared before the model: members are built in declaration order, and the model keeps
  // a reference to the mirror and reports the start cursor to it while being constructed.
  MirrorDisplay mirror;
  ScreenModel model;
};

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

/// Labels lines 1..24 "A1".."A24", cursor left behind the last label.
void fillTextArea(ScreenModel& model) {
  // Makes 23 line ends for 24 labels, none after the last. The cursor must be in column 1
  // beforehand, or "A1" starts further right.
  for (int i = 1; i <= kTextAreaLines; ++i) {
    if (i > 1) model.lineEnd();
    model.writeText("A" + std::to_string(i));
  }
}

TEST(ScreenModelTest, WriteNumberPutsItsTextAtTheCursor) {
  Shown s(80, {3, 10});
  s.model.writeNumber(-12);
  // The window is one column wider than the number on both sides. "-12 " takes columns 10 to 13,
  // so columns 9 and 14 must still be blank and the cursor stands on 14.
  EXPECT_EQ(s.textAt(3, 9, 6), " -12  ");
  s.expectCursor(3, 14);
}

TEST(ScreenModelTest, CharactersAreStoredAsBytes) {
  Shown s(80, {1, 1});
  // The length is given because a string built from the pointer alone would stop at the zero byte
  // and lose the fourth character.
  s.model.writeText(std::string("\x80\xff\x01\x00", 4));
  EXPECT_EQ(s.mirror.cell(1, 1).character, 0x80);
  EXPECT_EQ(s.mirror.cell(1, 2).character, 0xFF);
  EXPECT_EQ(s.mirror.cell(1, 3).character, 0x01);
  EXPECT_EQ(s.mirror.cell(1, 4).character, 0x00);
  s.expectCursor(1, 5);
}

TEST(ScreenModelTest, NumbersWithZonesStandFiveToALineOn80AndTwoOn40) {
  const struct {
    int width;
    std::vector<int> columns;
  } cases[] = {{80, {1, 15, 29, 43, 57}}, {40, {1, 15}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Shown s(c.width, {1, 1});
    for (const int column : c.columns) {
      s.expectCursor(1, column);
      s.model.writeNumber(32767);
      s.model.nextZone();
    }
    // The fifth number starts at 57 and leaves the cursor on 64. The next zone would run from 71
    // to 84, past column 80, so nextZone ends the line instead. On 40 columns the third zone would
    // run from 29 to 42, with the same result.
    s.expectCursor(2, 1);
    s.model.writeNumber(-32768);
    EXPECT_EQ(s.textAt(2, 1, 7), "-32768 ");
  }
}

TEST(ScreenModelTest, NextZoneWritesBlanksToTheZoneStartOrEndsTheLine) {
  const struct {
    int width;
    int from;
    int to;  // 0: a line end
  } cases[] = {
      {80, 1, 15},  {80, 2, 15},  {80, 15, 29}, {80, 42, 43}, {80, 56, 57},
      {80, 57, 0},  {80, 70, 0},  {80, 80, 0},  {40, 1, 15},  {40, 14, 15},
      {40, 15, 0},  {40, 28, 0},  {40, 40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " columns, from " << c.from);
    Shown s(c.width, {3, c.from});
    // A colour other than the start-up 0x07 tells written blanks from untouched cells: background
    // 1 and foreground 14 give 0x1E.
    s.model.setColour(14, 1);
    s.model.nextZone();
    if (c.to == 0) {
      s.expectCursor(4, 1);
      EXPECT_EQ(s.mirror.log->size(), 0u) << "a line end writes nothing";
      EXPECT_EQ(s.attributeAt(3, c.from), 0x07);
    } else {
      s.expectCursor(3, c.to);
      // The blanks are written cells: they carry the current attribute.
      for (int column = c.from; column < c.to; ++column) EXPECT_EQ(s.attributeAt(3, column), 0x1E);
      // The zone's first column is where the next output goes, so the blanks must stop just before
      // it.
      EXPECT_EQ(s.attributeAt(3, c.to), 0x07);
      ASSERT_EQ(s.mirror.log->size(), 1u);
      EXPECT_EQ(s.mirror.log->front(), "cells 3," + std::to_string(c.from) + " \"" + blanks(c.to - c.from) + "\" 1E");
    }
  }
}

TEST(ScreenModelTest, FitRuleMovesATextThatFitsALineButNotTheRest) {
  const struct {
    int width;
    int column;
    int length;
    int startLine;  // where the text's first character lands
    int startColumn;
  } cases[] = {
      {80, 60, 30, 6, 1},   // does not fit the rest: line end first
      {80, 51, 30, 5, 51},  // ends exactly in column 80
      {80, 52, 30, 6, 1},
      {80, 60, 100, 5, 60},  // longer than a line: not moved, wraps
      {80, 60, 80, 6, 1},
      {80, 60, 81, 5, 60},
      {40, 20, 30, 6, 1},
      {40, 11, 30, 5, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " columns, column " << c.column << ", length " << c.length);
    Shown s(c.width, {5, c.column});
    std::string text;
    for (int i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    s.model.writeText(text);
    // Characters that land on the start line. From column 60 with length 100 that is min(100, 21)
    // = 21; the other 79 wrap.
    const int first = std::min(c.length, c.width - c.startColumn + 1);
    EXPECT_EQ(s.textAt(c.startLine, c.startColumn, first), text.substr(0, static_cast<std::size_t>(first)));
    if (c.startLine == 6) {
      EXPECT_EQ(s.mirror.cell(5, c.column).character, ' ');
    }
    const int end = c.startColumn - 1 + c.length;  // cells used from the start line's column 1
    s.expectCursor(c.startLine + end / c.width, end % c.width + 1);
  }
}

TEST(ScreenModelTest, TextLongerThanALineWrapsWithOneReportPerLinePiece) {
  Shown s(80, {1, 1});
  const std::string text = std::string(80, 'x') + std::string(20, 'y');
  s.model.writeText(text);
  EXPECT_EQ(s.textAt(1, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(s.textAt(2, 1, 21), std::string(20, 'y') + " ");
  s.expectCursor(2, 21);
  EXPECT_EQ(*s.mirror.log, (MirrorDisplay::Log{"cells 1,1 \"" + std::string(80, 'x') + "\" 07",
                                               "cells 2,1 \"" + std::string(20, 'y') + "\" 07"}));
}

TEST(ScreenModelTest, FullLineThenLineEndLeavesAnEmptyLine) {
  Shown s(80, {1, 1});
  s.model.writeText(std::string(80, 'x'));
  s.expectCursor(2, 1);
  s.model.lineEnd();
  s.model.writeText("next");
  EXPECT_EQ(s.textAt(2, 1, 80), blanks(80));
  EXPECT_EQ(s.textAt(3, 1, 4), "next");
}

TEST(ScreenModelTest, LineEndOnLine24ScrollsTheTextAreaAndKeepsLine25) {
  Shown s(80, {25, 1});
  s.model.writeText("STATUS");
  // From the start-up position on line 25 a line end scrolls and lands on line 24.
  s.model.lineEnd();
  s.expectCursor(24, 1);
  fillTextArea(s.model);
  EXPECT_EQ(s.textAt(1, 1, 3), "A1 ");
  EXPECT_EQ(s.textAt(24, 1, 3), "A24");
  s.model.setColour(std::nullopt, 2);
  s.model.lineEnd();
  s.expectCursor(24, 1);
  EXPECT_EQ(s.textAt(1, 1, 3), "A2 ");
  EXPECT_EQ(s.textAt(23, 1, 3), "A24");
  EXPECT_EQ(s.textAt(24, 1, 80), blanks(80));
  EXPECT_EQ(s.attributeAt(24, 80), 0x27);
  EXPECT_EQ(s.textAt(25, 1, 7), "STATUS ");
  EXPECT_EQ(s.attributeAt(25, 1), 0x07);
}

TEST(ScreenModelTest, OutputFromLine25ContinuesOnLine24) {
  // The fit rule's line end from line 25 scrolls and lands on line 24.
  Shown moved(80, {25, 77});
  // Seven characters do not fit the four columns 77 to 80, but would fit a whole line, so the text
  // moves as one piece.
  moved.model.writeText("abcdefg");
  EXPECT_EQ(moved.textAt(25, 77, 4), blanks(4));
  EXPECT_EQ(moved.textAt(24, 1, 8), "abcdefg ");
  moved.expectCursor(24, 8);

  // A text longer than a line wraps from line 25 onto line 24, which scrolls first.
  Shown wrapped(80, {25, 75});
  // 85 characters exceed a line, so the text is not moved: six fill columns 75 to 80 and 79 go to
  // the next line. The log's second entry shows the scroll coming between the two pieces.
  wrapped.model.writeText("abcdef" + std::string(79, 'x'));
  EXPECT_EQ(wrapped.textAt(25, 75, 6), "abcdef");
  EXPECT_EQ(wrapped.textAt(24, 1, 80), std::string(79, 'x') + " ");
  wrapped.expectCursor(24, 80);
  EXPECT_EQ((*wrapped.mirror.log)[1], "scroll 07");
}

TEST(ScreenModelTest, TextEndingInTheBottomRightCellDefersTheScroll) {
  Shown s(80, {24, 71});
  s.model.writeText("0123456789");
  // Inside the model the column is 0 while the wrap is pending; callers and the display see column
  // 80 instead.
  EXPECT_EQ(s.model.visibleCursor().line, 24);
  EXPECT_EQ(s.model.visibleCursor().column, 80);
  s.expectCursor(24, 80);
  EXPECT_EQ(s.textAt(24, 71, 10), "0123456789");
  EXPECT_EQ(s.mirror.log->size(), 1u) << "no scroll yet";
}

TEST(ScreenModelTest, DeferredScrollHappensAtTheNextOutput) {
  const struct {
    const char* name;
    std::function<void(ScreenModel&)> act;
    int scrolls;
    int textLine;  // where "0123456789" stands afterwards
    int line;
    int column;
  } cases[] = {
      {"writeText", [](ScreenModel& m) { m.writeText("X"); }, 1, 23, 24, 2},
      // A fitting text gets no line end from the fit rule while wrap pending.
      {"writeNumber", [](ScreenModel& m) { m.writeNumber(32767); }, 1, 23, 24, 8},
      {"long writeText", [](ScreenModel& m) { m.writeText(std::string(100, 'X')); }, 2, 22, 24, 21},
      {"empty writeText", [](ScreenModel& m) { m.writeText(""); }, 1, 23, 24, 1},
      {"lineEnd", [](ScreenModel& m) { m.lineEnd(); }, 2, 22, 24, 1},
      {"nextZone", [](ScreenModel& m) { m.nextZone(); }, 1, 23, 24, 15},
      {"clearScreen", [](ScreenModel& m) { m.clearScreen(); }, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s(80, {24, 71});
    s.model.writeText("0123456789");
    c.act(s.model);
    EXPECT_EQ(std::count(s.mirror.log->begin(), s.mirror.log->end(), "scroll 07"), c.scrolls);
    if (c.textLine != 0) {
      EXPECT_EQ(s.textAt(c.textLine, 71, 10), "0123456789");
    }
    // No longer pending: the cursor is not the last column of line 24.
    s.expectCursor(c.line, c.column);
  }
}

/// The attribute the model writes with after `calls`.
std::uint8_t attributeAfter(const std::vector<std::pair<std::optional<int>, std::optional<int>>>& calls) {
  // The attribute can be seen only in a written cell, so one character is written after the calls.
  Shown s(80, {1, 1});
  for (const auto& [fg, bg] : calls) s.model.setColour(fg, bg);
  s.model.writeText("x");
  return s.attributeAt(1, 1);
}

TEST(ScreenModelTest, SetColourChangesOnlyTheGivenParts) {
  const std::nullopt_t none = std::nullopt;
  const struct {
    std::vector<std::pair<std::optional<int>, std::optional<int>>> calls;
    // Blink is bit 7, background bits 4 to 6, foreground bits 0 to 3. Foreground 18 is blink plus
    // 2, so with background 3 it gives 0x80 + 0x30 + 0x02 = 0xB2.
    std::uint8_t attribute;
  } cases[] = {
      {{{15, 0}}, 0x0F},
      {{{15, 0}, {7, 0}}, 0x07},
      {{{none, 4}}, 0x47},
      {{{none, 12}}, 0x47},  // background mod 8
      {{{20, none}}, 0x84},  // 16..31 blink
      {{{31, 15}}, 0xFF},
      {{{18, none}, {none, 3}}, 0xB2},  // background keeps blink and foreground
      {{{none, 3}, {18, none}}, 0xB2},  // foreground keeps background
      {{{18, none}, {5, none}}, 0x05},  // 0..15 clears blink
      {{{none, none}}, 0x07},
  };
  for (const auto& c : cases) EXPECT_EQ(attributeAfter(c.calls), c.attribute);
}

TEST(ScreenModelTest, SetColourOutOfRangeIsRunErrorAndChangesNothing) {
  const std::nullopt_t none = std::nullopt;
  const struct {
    std::optional<int> fg, bg;
  } cases[] = {{32, none}, {-1, none}, {none, 16}, {none, -1}, {7, 16}, {32, 1}};
  for (const auto& c : cases) {
    Shown s(80, {1, 1});
    // Starts from 0x1E so that a half-applied call would show. For {7, 16}, taking the foreground
    // before rejecting the background would leave 0x17, so both arguments must be checked before
    // either is stored.
    s.model.setColour(14, 1);
    EXPECT_THROW(s.model.setColour(c.fg, c.bg), RunError);
    s.model.writeText("x");
    EXPECT_EQ(s.attributeAt(1, 1), 0x1E);
  }
}

TEST(ScreenModelTest, ColourAppliesToLaterWritingOnly) {
  Shown s(80, {1, 1});
  s.model.writeText("A");
  s.model.setColour(14, 1);
  s.model.writeText("B");
  EXPECT_EQ(s.attributeAt(1, 1), 0x07);
  EXPECT_EQ(s.attributeAt(1, 2), 0x1E);
  // Setting a colour repaints nothing: the cell not yet written keeps the start-up attribute.
  EXPECT_EQ(s.attributeAt(1, 3), 0x07);
}

TEST(ScreenModelTest, ClearScreenBlanksAll25LinesInTheCurrentAttribute) {
  Shown s(40, {25, 5});
  s.model.writeText("status");
  s.model.lineEnd();
  fillTextArea(s.model);
  s.model.setColour(15, 4);
  s.model.clearScreen();
  s.expectCursor(1, 1);
  for (int line = 1; line <= kScreenLines; ++line) {
    for (int column = 1; column <= 40; ++column) {
      ASSERT_EQ(s.mirror.cell(line, column).character, ' ') << line << "," << column;
      ASSERT_EQ(s.attributeAt(line, column), 0x4F) << line << "," << column;
    }
  }
  // The clear reaches the display as one report carrying the attribute, with no cell writes after
  // it.
  EXPECT_EQ(s.mirror.log->back(), "clear 4F");
  s.model.setColour(14, 0);
  s.model.writeText("X");
  EXPECT_EQ(s.attributeAt(1, 1), 0x0E);
  EXPECT_EQ(s.attributeAt(1, 2), 0x4F);
}

TEST(ScreenModelTest, StartCursorIsClampedOntoTheScreen) {
  Shown s(40, {30, 99});
  // Nothing has been written yet, so this also shows that the constructor reports the clamped
  // cursor.
  s.expectCursor(25, 40);
  Shown low(80, {0, -3});
  low.expectCursor(1, 1);
}

TEST(ScreenModelTest, WidthOtherThan80Or40IsRunError) {
  MirrorDisplay mirror;
  // The mirror keeps its own default width here, so the exception can come only from the model's
  // check.
  EXPECT_THROW(ScreenModel(79, {1, 1}, mirror), RunError);
}

TEST(ScreenModelTest, ReportsStayOnTheScreenAfterRandomOutput) {
  // The mirror fails the test on any report off the screen.
  for (const int width : {80, 40}) {
    SCOPED_TRACE(width);
    // The fixed seed repeats the same run each time, so a failing step number can be reproduced.
    std::mt19937 random(20240611);
    Shown s(width, {25, 1 + testing::below(random, width)});
    for (int step = 0; step < 4000; ++step) {
      testing::writeRandomly(s.model, random);
      // Picks up failures the mirror recorded during the step and stops at the first bad one,
      // naming it, instead of running on through the remaining steps.
      ASSERT_FALSE(::testing::Test::HasFailure()) << "after step " << step;
      ASSERT_GE(s.mirror.placed.line, 1);
      ASSERT_LE(s.mirror.placed.line, kScreenLines);
      ASSERT_GE(s.mirror.placed.column, 1);
      ASSERT_LE(s.mirror.placed.column, width);
    }
  }
}

}  // namespace
}  // namespace zarn
