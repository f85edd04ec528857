// console_bench: the cost of the terminal display on the marking pass's
// output. Runs itself in a private 80x25 tmux server, writing the numbers
// 1..32766 as the marking pass does (a number, then the next zone) through
// the real console, records the bytes the pane receives, and prints the
// characters written, the bytes sent, bytes per character and the time.
//
//   console_bench            run the measurement (needs tmux)
//   console_bench --write F  the writer inside the pane; its counts go to F
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "base/printed_number.h"
#include "console/console.h"
#include "console/display.h"
#include "console/open_display.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace zarn {
namespace {

constexpr int kNumbers = 32766;

/// Forwards to the real display and counts the characters put into cells.
class CountingDisplay final : public Display {
 public:
  CountingDisplay(std::unique_ptr<Display> inner, long& characters)
      : inner_(std::move(inner)), characters_(characters) {}
  int width() const override { return inner_->width(); }
  CursorPosition startCursor() const override { return inner_->startCursor(); }
  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    characters_ += static_cast<long>(chars.size());
    inner_->cellsWritten(line, column, chars, attribute);
  }
  void textAreaScrolled(std::uint8_t attribute) override { inner_->textAreaScrolled(attribute); }
  void screenCleared(std::uint8_t attribute) override { inner_->screenCleared(attribute); }
  void flush() override { inner_->flush(); }
  void beep() override { inner_->beep(); }
  void cursorPlaced(CursorPosition cursor) override { inner_->cursorPlaced(cursor); }
  void restore(CursorPosition cursor) override { inner_->restore(cursor); }

 private:
  std::unique_ptr<Display> inner_;
  long& characters_;
};

int writeNumbers(const std::string& statsFile) {
  long characters = 0;
  auto counting = std::make_unique<CountingDisplay>(openDisplay(), characters);
  auto begin = std::chrono::steady_clock::now();
  long numberCharacters = 0;
  {
    Console console(std::move(counting));
    for (int n = 1; n <= kNumbers; ++n) {
      console.writeNumber(n);
      numberCharacters += static_cast<long>(numberText(n).size());
      console.nextZone();
    }
    console.restore();
  }
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  std::ofstream(statsFile) << characters << " " << numberCharacters << " " << micros.count() << "\n";
  return 0;
}

int measure() {
  using testing::TmuxSession;
  if (!TmuxSession::available()) {
    std::fprintf(stderr, "console_bench: tmux is not installed\n");
    return 1;
  }
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';

  TmuxSession session(80, 25);
  std::string statsFile = (session.directory() / "stats").string();
  testing::PaneRun run;
  run.argv = {self, "--write", statsFile};
  run.startRow = 4;  // below the banner, as in a run
  if (!session.run(run) || session.exitStatus() != 0) {
    std::fprintf(stderr, "console_bench: the writer did not finish\n");
    return 1;
  }
  long characters = 0, numberCharacters = 0, micros = 0;
  std::ifstream(statsFile) >> characters >> numberCharacters >> micros;
  std::string raw = session.rawOutput();
  double wall = std::chrono::duration<double, std::milli>(session.elapsed()).count();

  std::printf("numbers written:            %d (number, then next zone)\n", kNumbers);
  std::printf("characters of text written: %ld (%ld of number text, %ld zone blanks)\n", characters,
              numberCharacters, characters - numberCharacters);
  std::printf("bytes sent to the terminal: %zu\n", raw.size());
  std::printf("bytes per character:        %.3f (per number-text character: %.3f)\n",
              static_cast<double>(raw.size()) / static_cast<double>(characters),
              static_cast<double>(raw.size()) / static_cast<double>(numberCharacters));
  std::printf("wall time in tmux:          %.1f ms (writer alone: %.1f ms)\n", wall, micros / 1000.0);
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") return zarn::writeNumbers(argv[2]);
  return zarn::measure();
}
