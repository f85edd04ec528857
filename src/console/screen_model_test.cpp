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

namespace zarn {
namespace {

using testing::MirrorDisplay;
using testing::sameScreen;

// Reads through cell(), which asserts its range, so column + length - 1 must not pass the model's
// width.
std::string textAt(const ScreenModel& model, int line, int column, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c) text.push_back(static_cast<char>(model.cell(line, c).character));
  return text;
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Compares the raw cursor, so wrap pending is expected as column 0, not as the last column that
// visibleCursor() gives.
void expectCursor(const ScreenModel& model, int line, int column) {
  EXPECT_EQ(model.cursorLine(), line);
  EXPECT_EQ(model.cursorColumn(), column);
}

/// Labels lines 1..24 "A1".."A24", cursor left behind the last label.
void fillTextArea(ScreenModel& model) {
  for (int i = 1; i <= ScreenModel::kTextLines; ++i) {
    if (i > 1) model.lineEnd();
    model.writeText("A" + std::to_string(i));
  }
}

TEST(ScreenModelTest, WriteNumberPutsItsTextAtTheCursor) {
  ScreenModel model(80, {3, 10});
  model.writeNumber(-12);
  // The number's text is "-12 ", columns 10 to 13. Reading from column 9 to 14 also shows that the
  // cells on both sides stayed blank.
  EXPECT_EQ(textAt(model, 3, 9, 6), " -12  ");
  expectCursor(model, 3, 14);
}

TEST(ScreenModelTest, CharactersAreStoredAsBytes) {
  ScreenModel model(80, {1, 1});
  // The length is given because the text ends in a 00h byte, which a plain C string would drop.
  model.writeText(std::string("\x80\xff\x01\x00", 4));
  EXPECT_EQ(model.cell(1, 1).character, 0x80);
  EXPECT_EQ(model.cell(1, 2).character, 0xFF);
  EXPECT_EQ(model.cell(1, 3).character, 0x01);
  EXPECT_EQ(model.cell(1, 4).character, 0x00);
  expectCursor(model, 1, 5);
}

TEST(ScreenModelTest, NumbersWithZonesStandFiveToALineOn80AndTwoOn40) {
  const struct {
    int width;
    std::vector<int> columns;
  } cases[] = {{80, {1, 15, 29, 43, 57}}, {40, {1, 15}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ScreenModel model(c.width, {1, 1});
    for (const int column : c.columns) {
      expectCursor(model, 1, column);
      // 32767 takes 7 cells with its sign position and its blank, so from column 1 the cursor
      // stands at 8 and the zone step adds 7 blanks to reach 15.
      model.writeNumber(32767);
      model.nextZone();
    }
    // The last step ended the line: on 80 columns the number from column 57 ends at 64, the next
    // zone would start at 71, and 70 + 14 is past 80.
    expectCursor(model, 2, 1);
    model.writeNumber(-32768);
    EXPECT_EQ(textAt(model, 2, 1, 7), "-32768 ");
  }
}

TEST(ScreenModelTest, NextZoneWritesBlanksToTheZoneStartOrEndsTheLine) {
  // A zone is used only if its 14 cells end before the last column. From column 56 on 80, one
  // blank leads to 57, as 56 + 14 is 70; from 57 the next start is 71 and 70 + 14 is 84, so the
  // line ends. On 40 columns the same sum makes 15 the last zone start.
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
    MirrorDisplay mirror(c.width);
    ScreenModel model(c.width, {3, c.from}, &mirror);
    // A colour other than the default tells written blanks (1Eh) from cells never touched (07h),
    // which look the same as characters.
    model.setColour(14, 1);
    model.nextZone();
    if (c.to == 0) {
      expectCursor(model, 4, 1);
      // The model has reported its cursor several times by now, so this also relies on the mirror
      // leaving cursor reports out of its log.
      EXPECT_EQ(mirror.log->size(), 0u) << "a line end writes nothing";
      EXPECT_EQ(model.cell(3, c.from).attribute, 0x07);
    } else {
      expectCursor(model, 3, c.to);
      // The blanks are written cells: they carry the current attribute.
      for (int column = c.from; column < c.to; ++column) EXPECT_EQ(model.cell(3, column).attribute, 0x1E);
      EXPECT_EQ(model.cell(3, c.to).attribute, 0x07);
      ASSERT_EQ(mirror.log->size(), 1u);
      EXPECT_EQ(mirror.log->front(), "cells 3," + std::to_string(c.from) + " \"" + blanks(c.to - c.from) + "\" 1E");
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
    ScreenModel model(c.width, {5, c.column});
    std::string text;
    for (int i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    model.writeText(text);
    // Only the part up to the right edge stands on the start line: from column 60, a text of 100
    // puts 21 characters there.
    const int first = std::min(c.length, c.width - c.startColumn + 1);
    EXPECT_EQ(textAt(model, c.startLine, c.startColumn, first), text.substr(0, static_cast<std::size_t>(first)));
    if (c.startLine == 6) {
      EXPECT_EQ(model.cell(5, c.column).character, ' ');
    }
    const int end = c.startColumn - 1 + c.length;  // cells used from the start line's column 1
    expectCursor(model, c.startLine + end / c.width, end % c.width + 1);
  }
}

TEST(ScreenModelTest, TextLongerThanALineWrapsWithOneReportPerLinePiece) {
  MirrorDisplay mirror;
  ScreenModel model(80, {1, 1}, &mirror);
  const std::string text = std::string(80, 'x') + std::string(20, 'y');
  model.writeText(text);
  EXPECT_EQ(textAt(model, 1, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(textAt(model, 2, 1, 21), std::string(20, 'y') + " ");
  expectCursor(model, 2, 21);
  EXPECT_EQ(*mirror.log, (MirrorDisplay::Log{"cells 1,1 \"" + std::string(80, 'x') + "\" 07",
                                             "cells 2,1 \"" + std::string(20, 'y') + "\" 07"}));
}

TEST(ScreenModelTest, FullLineThenLineEndLeavesAnEmptyLine) {
  ScreenModel model(80, {1, 1});
  model.writeText(std::string(80, 'x'));
  expectCursor(model, 2, 1);
  model.lineEnd();
  model.writeText("next");
  EXPECT_EQ(textAt(model, 2, 1, 80), blanks(80));
  EXPECT_EQ(textAt(model, 3, 1, 4), "next");
}

TEST(ScreenModelTest, LineEndOnLine24ScrollsTheTextAreaAndKeepsLine25) {
  MirrorDisplay mirror;
  ScreenModel model(80, {25, 1}, &mirror);
  model.writeText("STATUS");
  // From the start-up position on line 25 a line end scrolls and lands on line 24.
  model.lineEnd();
  expectCursor(model, 24, 1);
  fillTextArea(model);
  EXPECT_EQ(textAt(model, 1, 1, 3), "A1 ");
  EXPECT_EQ(textAt(model, 24, 1, 3), "A24");
  model.setColour(std::nullopt, 2);
  model.lineEnd();
  expectCursor(model, 24, 1);
  EXPECT_EQ(textAt(model, 1, 1, 3), "A2 ");
  EXPECT_EQ(textAt(model, 23, 1, 3), "A24");
  EXPECT_EQ(textAt(model, 24, 1, 80), blanks(80));
  // The line scrolled in takes the attribute of the moment of the scroll: 07h with background 2 is
  // 27h.
  EXPECT_EQ(model.cell(24, 80).attribute, 0x27);
  EXPECT_EQ(textAt(model, 25, 1, 7), "STATUS ");
  EXPECT_EQ(model.cell(25, 1).attribute, 0x07);
  EXPECT_TRUE(sameScreen(model, mirror));
}

TEST(ScreenModelTest, OutputFromLine25ContinuesOnLine24) {
  // The fit rule's line end from line 25 scrolls and lands on line 24.
  ScreenModel moved(80, {25, 77});
  moved.writeText("abcdefg");
  EXPECT_EQ(textAt(moved, 25, 77, 4), blanks(4));
  EXPECT_EQ(textAt(moved, 24, 1, 8), "abcdefg ");
  expectCursor(moved, 24, 8);

  // A text longer than a line wraps from line 25 onto line 24, which scrolls first.
  MirrorDisplay mirror;
  ScreenModel wrapped(80, {25, 75}, &mirror);
  wrapped.writeText("abcdef" + std::string(79, 'x'));
  EXPECT_EQ(textAt(wrapped, 25, 75, 6), "abcdef");
  EXPECT_EQ(textAt(wrapped, 24, 1, 80), std::string(79, 'x') + " ");
  expectCursor(wrapped, 24, 80);
  EXPECT_EQ((*mirror.log)[1], "scroll 07");
  EXPECT_TRUE(sameScreen(wrapped, mirror));
}

TEST(ScreenModelTest, TextEndingInTheBottomRightCellDefersTheScroll) {
  MirrorDisplay mirror;
  ScreenModel model(80, {24, 71}, &mirror);
  model.writeText("0123456789");
  EXPECT_TRUE(model.wrapPending());
  expectCursor(model, 24, 0);
  EXPECT_EQ(model.visibleCursor().line, 24);
  EXPECT_EQ(model.visibleCursor().column, 80);
  EXPECT_EQ(textAt(model, 24, 71, 10), "0123456789");
  EXPECT_EQ(mirror.log->size(), 1u) << "no scroll yet";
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
    MirrorDisplay mirror;
    ScreenModel model(80, {24, 71}, &mirror);
    model.writeText("0123456789");
    c.act(model);
    EXPECT_EQ(std::count(mirror.log->begin(), mirror.log->end(), "scroll 07"), c.scrolls);
    if (c.textLine != 0) {
      EXPECT_EQ(textAt(model, c.textLine, 71, 10), "0123456789");
    }
    expectCursor(model, c.line, c.column);
    EXPECT_FALSE(model.wrapPending());
    EXPECT_TRUE(sameScreen(model, mirror));
  }
}

TEST(ScreenModelTest, SetColourChangesOnlyTheGivenParts) {
  using Call = std::tuple<std::optional<int>, std::optional<int>, std::optional<int>>;
  const std::nullopt_t none = std::nullopt;
  const struct {
    std::vector<Call> calls;
    std::uint8_t attribute;
    int border;
  } cases[] = {
      {{{15, 0, none}}, 0x0F, 0},
      {{{15, 0, none}, {7, 0, none}}, 0x07, 0},
      {{{none, 4, none}}, 0x47, 0},
      {{{none, 12, none}}, 0x47, 0},  // background mod 8
      {{{20, none, none}}, 0x84, 0},  // 16..31 blink
      {{{31, 15, none}}, 0xFF, 0},
      {{{18, none, none}, {none, 3, none}}, 0xB2, 0},  // background keeps blink and foreground
      {{{none, 3, none}, {18, none, none}}, 0xB2, 0},  // foreground keeps background
      {{{18, none, none}, {5, none, none}}, 0x05, 0},  // 0..15 clears blink
      {{{none, none, 12}}, 0x07, 12},
      {{{none, none, 15}, {none, none, none}}, 0x07, 15},
  };
  for (const auto& c : cases) {
    ScreenModel model(80, {1, 1});
    // The calls of a case act on one model in turn, so a later call shows which bits it keeps:
    // foreground 18 gives 82h, then background 3 gives B2h.
    for (const auto& [fg, bg, border] : c.calls) model.setColour(fg, bg, border);
    EXPECT_EQ(model.attribute(), c.attribute);
    EXPECT_EQ(model.border(), c.border);
  }
}

TEST(ScreenModelTest, SetColourOutOfRangeIsRunErrorAndChangesNothing) {
  const std::nullopt_t none = std::nullopt;
  const struct {
    std::optional<int> fg, bg, border;
  } cases[] = {
      {32, none, none}, {-1, none, none}, {none, 16, none}, {none, -1, none},
      {none, none, 16}, {none, none, -1}, {7, 16, none},    {none, 1, 16},
  };
  for (const auto& c : cases) {
    ScreenModel model(80, {1, 1});
    model.setColour(14, 1, 3);
    // The cases {7, 16} and {1, 16} pair a valid part with a bad one: had the valid part been
    // applied before the check failed, the attribute would no longer be 1Eh.
    EXPECT_THROW(model.setColour(c.fg, c.bg, c.border), RunError);
    EXPECT_EQ(model.attribute(), 0x1E);
    EXPECT_EQ(model.border(), 3);
  }
}

TEST(ScreenModelTest, ColourAppliesToLaterWritingOnly) {
  ScreenModel model(80, {1, 1});
  model.writeText("A");
  model.setColour(14, 1);
  model.writeText("B");
  EXPECT_EQ(model.cell(1, 1).attribute, 0x07);
  EXPECT_EQ(model.cell(1, 2).attribute, 0x1E);
  // The attribute is stored with a cell when it is written, so the cell after B keeps its first
  // one.
  EXPECT_EQ(model.cell(1, 3).attribute, 0x07);
}

TEST(ScreenModelTest, ClearScreenBlanksAll25LinesInTheCurrentAttribute) {
  MirrorDisplay mirror(40);
  ScreenModel model(40, {25, 5}, &mirror);
  model.writeText("status");
  model.lineEnd();
  fillTextArea(model);
  model.setColour(15, 4);
  model.clearScreen();
  expectCursor(model, 1, 1);
  for (int line = 1; line <= ScreenModel::kLines; ++line) {
    for (int column = 1; column <= 40; ++column) {
      ASSERT_EQ(model.cell(line, column).character, ' ') << line << "," << column;
      ASSERT_EQ(model.cell(line, column).attribute, 0x4F) << line << "," << column;
    }
  }
  EXPECT_EQ(mirror.log->back(), "clear 4F");
  model.setColour(14, 0);
  model.writeText("X");
  EXPECT_EQ(model.cell(1, 1).attribute, 0x0E);
  EXPECT_EQ(model.cell(1, 2).attribute, 0x4F);
  EXPECT_TRUE(sameScreen(model, mirror));
}

TEST(ScreenModelTest, StartCursorIsClampedOntoTheScreen) {
  ScreenModel model(40, {30, 99});
  expectCursor(model, 25, 40);
  ScreenModel low(80, {0, -3});
  expectCursor(low, 1, 1);
}

TEST(ScreenModelTest, WidthOtherThan80Or40IsRunError) {
  EXPECT_THROW(ScreenModel(79, {1, 1}), RunError);
}

TEST(ScreenModelTest, ReportsReproduceTheModelAfterRandomOutput) {
  for (const int width : {80, 40}) {
    SCOPED_TRACE(width);
    // The fixed seed repeats the same steps on each run, so the step number in a failure message
    // can be reached again.
    std::mt19937 random(20240611);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    MirrorDisplay mirror(width);
    ScreenModel model(width, {25, 1 + below(width)}, &mirror);
    for (int step = 0; step < 4000; ++step) {
      const int op = below(100);
      if (op < 35) {
        // About one text in three may have up to 129 characters, enough to wrap at both widths;
        // the others stay below 12 and may be empty, which still makes a deferred scroll.
        std::string text(static_cast<std::size_t>(below(3) == 0 ? below(130) : below(12)), ' ');
        for (char& c : text) c = static_cast<char>(below(256));
        model.writeText(text);
      } else if (op < 60) {
        model.writeNumber(below(80001) - 40000);
      } else if (op < 80) {
        model.nextZone();
      } else if (op < 93) {
        model.lineEnd();
      } else if (op < 99) {
        model.setColour(below(32), below(16));
      } else {
        model.clearScreen();
      }
      // Comparing after each step stops the run at the first change that was reported wrongly or
      // not at all, before later output can cover it.
      ASSERT_TRUE(sameScreen(model, mirror)) << "after step " << step << ": " << (mirror.log->empty() ? "" : mirror.log->back());
      ASSERT_GE(model.cursorLine(), 1);
      // There is no lower bound to check at 1, since column 0 is valid while wrap pending.
      ASSERT_LE(model.cursorColumn(), width);
    }
  }
}

}  // namespace
}  // namespace zarn
