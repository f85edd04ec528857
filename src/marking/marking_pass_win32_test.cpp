// The pass's views of MSGHDR.BBS on Windows, seen as another program sees
// them: a cut of the file is refused while one is mapped.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/before_wait.h"
#include "base/run_error.h"
#include "marking/marking_pass.h"
#include "support/board_fixture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

constexpr long kMessages = 12;

/// Another program's cut of the file's last record, a spare one the pass
/// never reaches, put back at once; whether the system refused it.
bool cutRefused(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  GetFileSizeEx(file, &end);
  LARGE_INTEGER cut{};
  cut.QuadPart = end.QuadPart - MessageHeader::kLength;
  SetFilePointerEx(file, cut, nullptr, FILE_BEGIN);
  const bool refused = !SetEndOfFile(file);
  if (!refused) {
    const std::string spare(MessageHeader::kLength, '\0');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, spare.data(), static_cast<DWORD>(spare.size()), &written, nullptr));
  }
  CloseHandle(file);
  return refused;
}

/// A display that, as every display does, runs beforeShow at each send; it
/// then tries the cut, and tries it again at each number written between
/// sends. At number `throwAt` it throws.
class CuttingDisplay : public testing::MirrorDisplay {
 public:
  CuttingDisplay(std::string path, long throwAt) : path_(std::move(path)), throwAt_(throwAt) {}

  void flush() override {
    MirrorDisplay::flush();
    beforeShow();
    refusedAtSends.push_back(cutRefused(path_));
  }
  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    MirrorDisplay::cellsWritten(line, column, chars, attribute);
    const std::string text(chars);
    const long number = text.find_first_not_of(' ') == std::string::npos ? 0 : std::atol(text.c_str());
    if (number == 0) return;
    if (number == throwAt_) throw RunError("screen", "thrown by the test");
    refusedAtNumbers.push_back(cutRefused(path_));
  }

  std::vector<bool> refusedAtSends;
  std::vector<bool> refusedAtNumbers;  // numbers 1, 2, ...

 private:
  std::string path_;
  long throwAt_;
};

class MarkingPassViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string headers, index;
    for (long n = 1; n <= kMessages; ++n) {
      const testing::TestMessage message{static_cast<std::int16_t>(n), 1, "Sysop"};
      headers += testing::messageHeaderBytes(message, static_cast<int>(n));
      index += testing::indexEntryBytes(message);
    }
    testing::writeFile(path(), headers + std::string(MessageHeader::kLength, '\0'));
    testing::writeFile(dir_.file("MSGIDX.BBS"), index);
  }
  std::string path() const { return dir_.file("MSGHDR.BBS"); }

  /// The pass as a run makes it, with the read-ahead, on the cutting display.
  void run(long throwAt) {
    auto screen = std::make_unique<CuttingDisplay>(path(), throwAt);
    display_ = screen.get();
    console_ = std::make_unique<testing::ShownConsole>(Console::sleepUntil, std::move(screen));
    headers_.open(systemFileSystem(), path(), MessageHeader::kLength);
    bindMessageHeader(headers_, header_, entry_.board);
    index_.open(systemFileSystem(), dir_.file("MSGIDX.BBS"), MessageIndexEntry::kLength);
    bindMessageIndexEntry(index_, entry_);
    for (RecordFile* file : {&headers_, &index_}) file->readAhead(console_->stalls());
    runMarkingPass(headers_, header_, index_, entry_, {"SYSOP"}, {1}, 1, *console_);
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::ShownConsole> console_;
  CuttingDisplay* display_ = nullptr;
  RecordFile headers_, index_;
  MessageHeader header_;
  MessageIndexEntry entry_;
};

TEST_F(MarkingPassViewsTest, EverySendFindsNoViewAndMarksWithNoSendBetweenKeepOne) {
  run(0);
  EXPECT_EQ(display_->refusedAtSends, std::vector<bool>(display_->refusedAtSends.size(), false));
  EXPECT_GE(display_->refusedAtSends.size(), 2u);  // before the marks and after them
  // Number 1 comes before any mark; each one after it, with the last mark's
  // view; the count after the pass's last send.
  std::vector<bool> expected(kMessages + 1, true);
  expected.front() = expected.back() = false;
  EXPECT_EQ(display_->refusedAtNumbers, expected);
}

TEST_F(MarkingPassViewsTest, APassThatThrowsLeavesNoViewAndNoHook) {
  EXPECT_THROW(run(5), RunError);
  EXPECT_FALSE(cutRefused(path()));
  // A mark after the pass keeps its view: a send no longer lets it go.
  ASSERT_TRUE(headers_.setBitsInPlace(kMessages, header_.attribute.offset(), ReceivedBit));
  beforeShow();
  EXPECT_TRUE(cutRefused(path()));
}

}  // namespace
}  // namespace zarn
