/*
 * Reads a screen model from a text dump and checks that a tmux pane shows it. The reader turns the
 * dump into 25 lines of characters, attributes and written flags. The check then works out for
 * each pane row what must stand there: model text, the filler that was there before the run, or
 * blanks. It does so in row numbers from before the final scroll and converts them when it looks
 * at the captured pane.
 */
#include "support/model_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zarn::testing {

ModelDump readDump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ModelDump dump;
  std::string word, text;
  in >> word >> dump.width >> word >> dump.cursorLine >> dump.cursorColumn;
  in >> word >> dump.cleared >> word >> dump.shiftedBeforeClear;
  // Extraction with >> stops before the line break, so the rest of the line must be consumed
  // before whole lines are read.
  std::getline(in, text);
  for (int line = 1; line <= 25 && in; ++line) {
    ModelDump::Line l;
    in >> word >> l.origin >> word >> l.text;
    std::getline(in, text);
    std::getline(in, l.chars);
    std::getline(in, text);
    // Two hex digits make one attribute: "071F" gives 7 and 31.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) l.attributes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    std::getline(in, l.written);
    dump.lines.push_back(l);
  }
  // A file that cannot be opened ends here too, as it yields no lines.
  if (dump.lines.size() != 25) throw std::runtime_error("short model dump " + path);
  return dump;
}

void expectScreenShowsModel(const TmuxSession& session, const ModelDump& model, int offset) {
  std::vector<std::string> rows = session.screenRows();
  std::vector<std::vector<CapturedCell>> cells = session.screenCells();
  const int shownColumns = std::min(model.width, session.width());
  const std::string blank(static_cast<std::size_t>(session.width()), ' ');
  if (model.cleared) offset = std::min(0, session.height() - 24);
  int cursorRow = std::clamp(model.cursorLine + offset, 1, session.height());
  int cursorColumn = std::min(model.cursorColumn, session.width());
  int lastRow = 0;
  for (int line = 1; line <= 25; ++line)
    if (model.lines[line - 1].text && line + offset >= 1 && line + offset <= session.height()) lastRow = line + offset;
  int scrolls = 0;
  // The cursor must end below the last text. With text on row 25 of a 25-row pane it would go to
  // row 26, so the pane scrolls once and the cursor stays on row 25.
  if (lastRow >= cursorRow) {
    cursorRow = lastRow + 1;
    cursorColumn = 1;
    scrolls = std::max(0, cursorRow - session.height());
    cursorRow -= scrolls;
  }
  for (int pane = session.height() - scrolls + 1; pane <= session.height(); ++pane)
    EXPECT_EQ(rows[pane - 1], blank) << "terminal row " << pane << ", scrolled in at the end";
  for (int row = 1 + scrolls; row <= session.height(); ++row) {
    int line = row - offset;
    const int pane = row - scrolls;  // the end's scroll moved every row up
    std::string expected;
    if (line >= 1 && line <= 25) {
      const ModelDump::Line& l = model.lines[line - 1];
      // Unwritten cells keep the filler of the row they came from: origin 5 with offset 3 shows
      // the filler of row 8. Written cells are then laid over it.
      expected = model.cleared ? blank : TmuxSession::fillerRow(l.origin + offset, session.width());
      for (int c = 0; c < shownColumns; ++c)
        if (l.written[c] == '1') expected[c] = l.chars[c];
    } else if (model.cleared) {
      expected = blank;
    } else if (row > offset) {
      expected = TmuxSession::fillerRow(row, session.width());  // below the window: never touched
    } else if (row + model.shiftedBeforeClear <= offset) {
      // Above the window: it scrolls with the text area.
      expected = TmuxSession::fillerRow(row + model.shiftedBeforeClear, session.width());
    } else {
      // With offset 10 and 3 scrolls, rows 1 to 7 show the filler of rows 4 to 10, and rows 8 to
      // 10 are left unchecked.
      continue;  // the text area's own lines, scrolled out of the window
    }
    EXPECT_EQ(rows[pane - 1], expected) << "terminal row " << pane << " (model line " << line << ")";
    if (line < 1 || line > 25) continue;

    const ModelDump::Line& l = model.lines[line - 1];
    for (int c = 0; c < shownColumns; ++c) {
      if (l.written[c] != '1' || l.chars[c] == ' ') continue;  // the capture shows colours of written cells only
      ASSERT_LT(static_cast<std::size_t>(c), cells[pane - 1].size()) << "row " << pane;
      const CapturedCell& cell = cells[pane - 1][c];
      // The low four bits are the foreground, the next three the background, the top one blink:
      // 0x9E is foreground 14 on background 1, blinking.
      int attribute = l.attributes[c];
      EXPECT_EQ(pcForeground(cell), attribute & 0x0F) << "row " << row << " column " << c + 1;
      EXPECT_EQ(pcBackground(cell), (attribute >> 4) & 0x07) << "row " << row << " column " << c + 1;
      EXPECT_EQ(cell.blink, (attribute & 0x80) != 0) << "row " << row << " column " << c + 1;
    }
  }
  PaneCursor cursor = session.cursor();
  // The pane counts its cursor from 0, the model from 1.
  EXPECT_EQ(cursor.x, cursorColumn - 1);
  EXPECT_EQ(cursor.y, cursorRow - 1);
  EXPECT_TRUE(cursor.visible);
}

}  // namespace zarn::testing
