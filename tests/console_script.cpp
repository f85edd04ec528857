// console_script: drives the real console (the terminal display from
// openTerminalDisplay) through one named sequence of operations, for the end-to-end
// tests that run it in tmux. With a dump file it writes there, after the
// sequence, the model's cells, cursor and which cells it wrote, so that the
// test can compare the terminal's screen with the model.
//
//   console_script <sequence> [dump file]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/signals.h"
#include "console/console.h"
#include "console/display.h"
#include "console/terminal_display.h"
#include "support/mirror_display.h"
#include "support/null_display.h"

namespace zarn {
namespace {

/// Forwards to the real display and keeps the cells and, per cell, where its
/// content came from: written by the program, or still the terminal's own
/// content that started on some line (scrolling moves that content along).
class OriginTracker final : public testing::MirrorDisplay {
 public:
  explicit OriginTracker(std::unique_ptr<Display> inner)
      : MirrorDisplay(inner->width(), inner->startCursor()), inner_(std::move(inner)) {
    for (int line = 1; line <= kScreenLines; ++line) {
      origin_.push_back(line);
      written_.emplace_back(static_cast<std::size_t>(inner_->width()), false);
      text_.push_back(false);
    }
  }

  int width() const override { return inner_->width(); }
  CursorPosition startCursor() const override { return inner_->startCursor(); }
  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    for (std::size_t i = 0; i < chars.size(); ++i) written_[line - 1][column - 1 + i] = true;
    if (!chars.empty()) text_[line - 1] = true;
    MirrorDisplay::cellsWritten(line, column, chars, attribute);
    inner_->cellsWritten(line, column, chars, attribute);
  }
  void textAreaScrolled(std::uint8_t attribute) override {
    if (!cleared_) ++shiftedBeforeClear_;
    for (int line = 1; line < kTextAreaLines; ++line) {
      origin_[line - 1] = origin_[line];
      written_[line - 1] = written_[line];
      text_[line - 1] = text_[line];
    }
    written_[kTextAreaLines - 1].assign(written_[0].size(), true);
    text_[kTextAreaLines - 1] = false;
    MirrorDisplay::textAreaScrolled(attribute);
    inner_->textAreaScrolled(attribute);
  }
  void screenCleared(std::uint8_t attribute) override {
    cleared_ = true;
    for (auto& line : written_) line.assign(line.size(), true);
    text_.assign(text_.size(), false);
    MirrorDisplay::screenCleared(attribute);
    inner_->screenCleared(attribute);
  }
  void cursorPlaced(CursorPosition cursor) override {
    MirrorDisplay::cursorPlaced(cursor);
    inner_->cursorPlaced(cursor);
  }
  void flush() override { inner_->flush(); }
  void beep() override { inner_->beep(); }
  void restore(CursorPosition cursor) override { inner_->restore(cursor); }

  int origin(int line) const { return origin_[line - 1]; }
  bool written(int line, int column) const { return written_[line - 1][column - 1]; }
  bool holdsText(int line) const { return text_[line - 1]; }
  bool cleared() const { return cleared_; }
  int shiftedBeforeClear() const { return shiftedBeforeClear_; }

 private:
  std::unique_ptr<Display> inner_;
  std::vector<int> origin_;                // line whose terminal content the line's unwritten cells show
  std::vector<std::vector<bool>> written_;
  std::vector<bool> text_;  // per line: shows text the program wrote (a clear or a scroll's new line does not)
  bool cleared_ = false;
  int shiftedBeforeClear_ = 0;  // text-area scrolls before the first clear
};

/// "cleared C shifted S", then per line: "origin N text T", the W characters, W attributes in hex, W written flags.
void dump(const OriginTracker& tracker, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "width " << tracker.width() << "\n";
  out << "cursor " << tracker.placed.line << " " << tracker.placed.column << "\n";
  out << "cleared " << tracker.cleared() << " shifted " << tracker.shiftedBeforeClear() << "\n";
  for (int line = 1; line <= kScreenLines; ++line) {
    std::string chars, attributes, written;
    for (int column = 1; column <= tracker.width(); ++column) {
      const testing::Cell& cell = tracker.cell(line, column);
      chars += static_cast<char>(cell.character);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", cell.attribute);
      attributes += hex;
      written += tracker.written(line, column) ? '1' : '0';
    }
    out << "origin " << tracker.origin(line) << " text " << tracker.holdsText(line) << "\n" << chars << "\n" << attributes << "\n" << written << "\n";
  }
}

/// The marking pass's way of printing numbers: a number, then the next zone.
void markingNumbers(Console& console, int count, int step) {
  console.writeText("Setting received bits...");
  console.lineEnd();
  for (int i = 1; i <= count; ++i) {
    console.writeNumber(static_cast<std::int16_t>(i * step));
    console.nextZone();
  }
  console.lineEnd();
  console.writeText("Finished -");
  console.writeNumber(count);
  console.writeText("messages set to received.");
  console.lineEnd();
}

const std::map<std::string, std::function<void(Console&)>> kSequences = {
    // A few lines from wherever the shell left the cursor.
    {"lines",
     [](Console& c) {
       c.writeText("ZARN: Can't find essential file!");
       c.lineEnd();
       c.writeText("second line");
     }},
    // Hundreds of numbers in zones, many scrolls, negative numbers too.
    {"marking", [](Console& c) { markingNumbers(c, 700, 97); }},
    // The banner's colours, a cleared screen in blue, lines scrolling in
    // colour, then all 16 foregrounds on the 8 backgrounds with blink.
    {"colours",
     [](Console& c) {
       c.clearScreen();
       c.setColour(15, 0);
       c.writeText("ZARN v1.01 - banner in bright white");
       c.setColour(7, 0);
       c.lineEnd();
       c.setColour(14, 1);
       c.clearScreen();
       c.writeText("yellow on blue after a clear");
       c.lineEnd();
       for (int i = 0; i < 20; ++i) {
         c.setColour(i % 16, (i / 3) % 8);
         c.writeText("scrolled line " + std::to_string(i));
         c.lineEnd();
       }
       for (int background = 0; background < 8; ++background) {
         for (int foreground = 0; foreground < 16; ++foreground) {
           c.setColour(foreground, background);
           c.writeText(std::string(1, "0123456789ABCDEF"[foreground]) + "#");
         }
         c.setColour(20 + background, background);  // blink
         c.writeText("blink");
         c.setColour(7, 0);
         c.lineEnd();
       }
     }},
    // Wrapping texts, an 80-character line, and the wrap-pending state at
    // the bottom right, left pending at the end.
    {"wrap",
     [](Console& c) {
       const int w = c.display().width();
       c.writeText(std::string(static_cast<std::size_t>(w + 20), 'L'));
       c.lineEnd();
       c.writeText(std::string(static_cast<std::size_t>(w), 'E'));
       c.lineEnd();
       for (int i = 0; i < 30; ++i) {
         c.writeText("row " + std::to_string(i));
         c.lineEnd();
       }
       c.writeText(std::string(static_cast<std::size_t>(w - 5), 'x'));
       c.writeText("PEND!");
     }},
    // Two beeps with text between them.
    {"beep",
     [](Console& c) {
       c.writeText("before");
       c.beep();
       c.writeText(" between");
       c.beep();
       c.lineEnd();
       c.writeText("after");
       c.waitForBeep();
     }},
    // Coloured lines that come slowly, so that a test can stop and continue
    // the run in the middle of them.
    {"slow",
     [](Console& c) {
       c.clearScreen();
       for (int i = 1; i <= 14; ++i) {
         c.setColour(9 + i % 7, i % 3);
         c.writeText("slow line " + std::to_string(i));
         c.lineEnd();
         std::this_thread::sleep_for(std::chrono::milliseconds(120));
       }
       c.setColour(7, 0);
       c.writeText("done");
     }},
    // Stopped by SIGTERM in the middle of its output.
    {"sigterm",
     [](Console& c) {
       for (int i = 0; i < 30; ++i) {
         c.writeText("line before the signal " + std::to_string(i));
         c.lineEnd();
       }
       c.writeText("last words");
       c.display().flush();
       std::raise(SIGTERM);
       c.writeText("never written");
     }},
};

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  using namespace zarn;
  if (argc < 2 || kSequences.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: console_script <sequence> [dump file]\n");
    return 2;
  }
  // As runProcess does: an ending signal unwinds, then ends the process.
  const signals::Caught caught;
  try {
    std::unique_ptr<Display> terminal = openTerminalDisplay();
    if (terminal == nullptr) terminal = std::make_unique<NullDisplay>();
    auto tracker = std::make_unique<OriginTracker>(std::move(terminal));
    OriginTracker& origins = *tracker;
    Console console(std::move(tracker));
    kSequences.at(argv[1])(console);
    if (argc > 2) dump(origins, argv[2]);
    console.restore();
  } catch (const signals::EndingSignal& end) {
    signals::endProcess(end.number);
  }
  return 0;
}
