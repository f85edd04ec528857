#include "msgbase/text_file.h"

#include <utility>

#include "base/printed_number.h"
#include "base/run_error.h"
#include "msgbase/numeric_text.h"

namespace zarn {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxItem = 255;
constexpr int kCtrlZ = 0x1A;
constexpr int kBlank = ' ';
constexpr int kTab = '\t';
constexpr int kCR = '\r';
constexpr int kLF = '\n';

}  // namespace

void TextFile::openForReading(FileSystem& files, const std::string& name) {
  closeQuietly();
  file_.open(files, kCurrentFolder, name, OpenMode::ReadOnly);
}

void TextFile::adopt(FileSystem& files, FileHandle handle, const std::string& name) {
  closeQuietly();
  file_.adopt(files, handle, name);
}

int TextFile::peek() {
  while (!stopped_ && position_ == filled_) {
    if (endOfFile_) return -1;
    // Sized (and zeroed) once: a file of a few bytes costs no 64 KB of zeros per read.
    if (buffer_.size() != kChunk) buffer_.resize(kChunk);
    filled_ = file_.readAt(offset_, buffer_.data(), buffer_.size());
    offset_ += filled_;
    position_ = 0;
    endOfFile_ = filled_ < buffer_.size();
  }
  if (stopped_) return -1;
  const int byte = static_cast<unsigned char>(buffer_[position_]);
  // Nothing after a Ctrl-Z is ever read; it is never consumed either.
  if (byte == kCtrlZ) {
    stopped_ = true;
    return -1;
  }
  return byte;
}

bool TextFile::atEnd() { return peek() < 0; }

void TextFile::skipWhile(int a, int b) {
  for (int c = peek(); c == a || c == b; c = peek()) ++position_;
}

double TextFile::readNumber() {
  skipWhile(kBlank, kBlank);
  if (peek() < 0) throw RunError(file_.name(), "no number in the file");

  std::string item;
  int terminator = -1;
  while (item.size() < kMaxItem) {
    const int c = peek();
    if (c < 0) break;
    ++position_;
    if (c == ',' || c == kBlank || c == kCR || c == kLF) {
      terminator = c;
      break;
    }
    item += static_cast<char>(c);
  }

  // The separator after a blank or a line end belongs to this item.
  if (terminator == kBlank) {
    skipWhile(kBlank, kTab);
    const int next = peek();
    if (next == ',' || next == kCR || next == kLF) ++position_;
    terminator = next;  // a line end goes on as below
  }
  if (terminator == kCR) {
    skipWhile(kLF, kLF);
  } else if (terminator == kLF) {
    if (peek() == kCR) ++position_;
    skipWhile(kLF, kLF);
  }
  return numericValue(item);
}

void TextFile::write(const std::string& bytes) {
  // Moved on first: a later write never lands over one that failed.
  const std::uint64_t at = std::exchange(offset_, offset_ + bytes.size());
  file_.writeAt(at, bytes.data(), bytes.size());
}

void TextFile::writeNumber(long value) { write(numberText(value)); }

void TextFile::writeLineEnd() { write("\r\n"); }

void TextFile::syncToDisk() { file_.sync(); }

void TextFile::close() {
  const std::error_code closed = file_.close();
  closeQuietly();
  if (closed) throw RunError(file_.name(), closed);
}

void TextFile::closeQuietly() noexcept {
  file_.close();
  offset_ = 0;
  filled_ = 0;
  position_ = 0;
  endOfFile_ = false;
  stopped_ = false;
}

}  // namespace zarn
